#pragma once

#include <QtGlobal>

// The first 16 bytes of every video datagram: four little-endian 32-bit integers,
// the chunk's index in its picture, the datagram kind, the number of chunks of the
// picture and the number of payload bytes used.
class VideoChunkHeader
{
public:
    static constexpr int size = 16;

    // Datagram kinds.
    static constexpr qint32 keepAlive = 0;
    static constexpr qint32 jpeg = 1;
    static constexpr qint32 h264 = 2;

    qint32 chunkIndex = 0;
    qint32 kind = keepAlive;
    qint32 chunkCount = 0;
    qint32 payloadLength = 0;

    // Reads the header from the first 16 bytes of data.
    static VideoChunkHeader read(const char* data);
    void write(char* out) const;
};
