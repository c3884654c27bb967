/*
 * Cuts pictures into fixed-size datagrams and checks received ones, both through the chunk header.
 */
#include "video/VideoDatagram.h"

#include <cstring>

int VideoDatagram::chunkCount(int pictureBytes)
{
    if (pictureBytes <= 0 || pictureBytes > maxPictureBytes)
        return 0;
    // Rounds up: 1484 bytes give 1 chunk, 1485 give 2.
    return (pictureBytes + payloadCapacity - 1) / payloadCapacity;
}

void VideoDatagram::writeChunk(char* out, const QByteArray& picture, int index, qint32 kind)
{
    // Clears the payload first, so that the bytes behind a short last chunk are zeros.
    std::memset(out, 0, size);
    const int offset = index * payloadCapacity;
    VideoChunkHeader header;
    header.chunkIndex = index;
    header.kind = kind;
    header.chunkCount = chunkCount(picture.size());
    // A picture of 2000 bytes puts 1484 in chunk 0 and the remaining 516 in chunk 1.
    header.payloadLength = qMin(payloadCapacity, picture.size() - offset);
    header.write(out);
    std::memcpy(out + VideoChunkHeader::size, picture.constData() + offset, size_t(header.payloadLength));
}

void VideoDatagram::writeKeepAlive(char* out)
{
    // The zeros also read as a header of kind keepAlive, which isPictureChunk() turns down.
    std::memset(out, 0, size);
}

bool VideoDatagram::isPictureChunk(const char* data, int length)
{
    if (!data || length != size)
        return false;
    const VideoChunkHeader header = VideoChunkHeader::read(data);
    return (header.kind == VideoChunkHeader::jpeg || header.kind == VideoChunkHeader::h264)
        && header.chunkCount >= 1 && header.chunkCount <= maxChunkCount && header.chunkIndex >= 0
        && header.chunkIndex < header.chunkCount && header.payloadLength >= 0
        && header.payloadLength <= payloadCapacity;
}
