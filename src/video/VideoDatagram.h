#pragma once

#include "video/VideoChunkHeader.h"

#include <QByteArray>

// The only message on the video socket, always exactly 1500 bytes: a chunk header
// and 1484 payload bytes, of which the first payloadLength carry one chunk of a
// coded picture and the rest are zeros. A keep-alive is 1500 zero bytes.
//
// Cutting a picture into datagrams and the rules a received datagram must meet;
// nothing here touches a socket or a thread.
class VideoDatagram
{
public:
    static constexpr int size = 1500;
    static constexpr int payloadCapacity = size - VideoChunkHeader::size;
    // The most chunks a picture may have. The format allows any positive count and a
    // receiver keeps a record of every chunk, so a peer could make it reserve any
    // amount of memory; a 1920x1080 JPEG at quality 30 takes well under 1000 chunks.
    static constexpr int maxChunkCount = 1024;
    static constexpr int maxPictureBytes = maxChunkCount * payloadCapacity;

    // The number of chunks of a picture of pictureBytes bytes: 0 for an empty one,
    // and for one larger than maxPictureBytes, which is not sent.
    static int chunkCount(int pictureBytes);
    // Fills out (size bytes) with chunk index of picture as the given datagram kind.
    // index must lie below chunkCount(picture.size()).
    static void writeChunk(char* out, const QByteArray& picture, int index, qint32 kind);
    static void writeKeepAlive(char* out);

    // Whether length bytes of data are a chunk of a picture that a receiver keeps:
    // exactly size bytes, kind JPEG or H.264, a count from 1 to maxChunkCount, the
    // index below the count and a payload length within the payload.
    static bool isPictureChunk(const char* data, int length);
};
