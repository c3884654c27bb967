/*
 * Files each picture chunk under its index and, when the last index arrives, joins the payloads in
 * index order.
 */
#include "video/VideoReassembler.h"

#include "video/VideoChunkHeader.h"
#include "video/VideoDatagram.h"

#include <algorithm>

bool VideoReassembler::add(const char* data, int length)
{
    if (!VideoDatagram::isPictureChunk(data, length))
        return false;
    const VideoChunkHeader header = VideoChunkHeader::read(data);
    if (int(store.size()) < header.chunkCount)
        store.resize(size_t(header.chunkCount), QByteArray(VideoDatagram::size, '\0'));
    // Copied into the record in place: its storage is reused from picture to picture.
    QByteArray& record = store[size_t(header.chunkIndex)];
    std::copy(data, data + VideoDatagram::size, record.data());
    if (header.chunkIndex != header.chunkCount - 1)
        return false;

    joined.clear();
    for (int i = 0; i < header.chunkCount; ++i) {
        const char* chunk = store[size_t(i)].constData();
        // The length comes from each record's own header, so a short last chunk adds just its
        // payload and none of the padding behind it, and a record left from an earlier picture
        // adds that picture's length.
        joined.append(chunk + VideoChunkHeader::size, VideoChunkHeader::read(chunk).payloadLength);
    }
    joinedKind = header.kind;
    return true;
}
