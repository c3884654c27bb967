/*
 * Converts the header to and from its little-endian bytes, whatever the host's byte order. The
 * offsets in read() and write() must stay in step. Neither checks a value or a length.
 */
#include "video/VideoChunkHeader.h"

#include <QtEndian>

VideoChunkHeader VideoChunkHeader::read(const char* data)
{
    VideoChunkHeader header;
    header.chunkIndex = qFromLittleEndian<qint32>(data);
    header.kind = qFromLittleEndian<qint32>(data + 4);
    header.chunkCount = qFromLittleEndian<qint32>(data + 8);
    header.payloadLength = qFromLittleEndian<qint32>(data + 12);
    return header;
}

void VideoChunkHeader::write(char* out) const
{
    qToLittleEndian<qint32>(chunkIndex, out);
    qToLittleEndian<qint32>(kind, out + 4);
    qToLittleEndian<qint32>(chunkCount, out + 8);
    qToLittleEndian<qint32>(payloadLength, out + 12);
}
