// Feeds arbitrary video datagrams to a peer's reassembler and decodes every
// picture they complete, as a video receiver does: the input is cut into
// datagrams of 1500 bytes, the rest going last as a short one. Any input must be
// joined, decoded or dropped, never crash or reserve memory beyond the bounds.

#include "video/VideoChunkHeader.h"
#include "video/VideoDatagram.h"
#include "video/VideoEncoder.h"
#include "video/VideoReassembler.h"

#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    VideoReassembler reassembler;
    VideoEncoder decoder;
    const char* bytes = reinterpret_cast<const char*>(data);
    for (size_t offset = 0; offset < size; offset += VideoDatagram::size) {
        const int length = int(std::min<size_t>(VideoDatagram::size, size - offset));
        if (!reassembler.add(bytes + offset, length))
            continue;
        const int coding
            = reassembler.pictureKind() == VideoChunkHeader::h264 ? VideoEncoder::h264 : VideoEncoder::jpeg;
        const QImage image = decoder.decode(reassembler.picture(), coding);
        if (!image.isNull()
            && (image.width() > VideoEncoder::maxPictureSide
                || image.height() > VideoEncoder::maxPictureSide))
            __builtin_trap();
    }
    return 0;
}
