#include "video/VideoEncoder.h"

#include "app/Logger.h"
#include "video/ImageReaderLog.h"
#include "video/LibavLog.h"

#include <QBuffer>
#include <QImageReader>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

void log(const QString& line)
{
    Logger::instance()->setConsole(QStringLiteral("VideoEncoder - ") + line);
}

int even(int size)
{
    return (size + 1) & ~1;
}

// The planes of a mapped frame as FFmpeg takes them, each with the frame's own
// line length; false when the frame's buffer cannot hold a picture of its size
// in its format.
struct Planes
{
    const uint8_t* data[4] = {};
    int stride[4] = {};
};

bool planesOf(const QVideoFrame& mapped, AVPixelFormat format, Planes* planes)
{
    const int width = mapped.width();
    const int height = mapped.height();
    const uint8_t* start = mapped.bits();
    const uint8_t* end = start + mapped.mappedBytes();
    // Each plane: its rows of rowBytes at its line length, inside the mapping when
    // it lies in it (planes that come in buffers of their own are taken as given).
    const auto fits = [&](int plane, int rowBytes, int rows) {
        const uint8_t* bits = mapped.bits(plane);
        const int stride = mapped.bytesPerLine(plane);
        if (!bits || stride < rowBytes)
            return false;
        planes->data[plane] = bits;
        planes->stride[plane] = stride;
        if (bits < start || bits >= end)
            return true;
        return qint64(end - bits) >= qint64(stride) * (rows - 1) + rowBytes;
    };
    if (!start || width <= 0 || height <= 0)
        return false;
    switch (format) {
    case AV_PIX_FMT_YUV420P:
        return mapped.planeCount() == 3 && fits(0, width, height)
            && fits(1, (width + 1) / 2, (height + 1) / 2) && fits(2, (width + 1) / 2, (height + 1) / 2);
    case AV_PIX_FMT_UYVY422:
    case AV_PIX_FMT_YUYV422:
        return fits(0, (width + 1) / 2 * 4, height);
    default:
        return fits(0, width * 4, height);
    }
}

} // namespace

VideoEncoder::VideoEncoder(QObject* parent)
    : QObject(parent)
{
    // FFmpeg's own messages go to the log, errors only (not the encoder's statistics).
    LibavLog::install();
    // And so do Qt's image readers' complaints about a peer's JPEG pictures.
    ImageReaderLog::install();
}

VideoEncoder::~VideoEncoder()
{
    releaseEncoder();
    releaseDecoder();
    sws_freeContext(decoderScaler);
    sws_freeContext(jpegScaler);
}

QByteArray VideoEncoder::encode(const QVideoFrame& frame, int kind)
{
    if (kind == jpeg)
        return encodeJpeg(frame);
    if (kind == h264)
        return encodeFrame(frame);
    return QByteArray();
}

QImage VideoEncoder::decode(const QByteArray& data, int kind)
{
    if (kind == jpeg)
        return decodeJpeg(data);
    if (kind == h264)
        return decodeFrame(data);
    return QImage();
}

// The frame as an RGB32 image. The formats the encoder knows are converted from
// the frame's own planes and line lengths (Qt's own conversion guesses the plane
// layout of odd-sized YUV frames wrongly); any other goes through Qt's.
QImage VideoEncoder::imageOf(const QVideoFrame& frame)
{
    AVPixelFormat source;
    switch (frame.pixelFormat()) {
    case QVideoFrame::Format_RGB32:
        source = AV_PIX_FMT_RGB32;
        break;
    case QVideoFrame::Format_YUV420P:
        source = AV_PIX_FMT_YUV420P;
        break;
    case QVideoFrame::Format_UYVY:
        source = AV_PIX_FMT_UYVY422;
        break;
    case QVideoFrame::Format_YUYV:
        source = AV_PIX_FMT_YUYV422;
        break;
    default:
        return frame.image();
    }
    QVideoFrame mapped(frame);
    if (!mapped.map(QAbstractVideoBuffer::ReadOnly))
        return QImage();
    Planes planes;
    QImage image;
    if (planesOf(mapped, source, &planes)) {
        jpegScaler = sws_getCachedContext(jpegScaler, mapped.width(), mapped.height(), source, mapped.width(),
            mapped.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (jpegScaler)
            image = QImage(mapped.width(), mapped.height(), QImage::Format_RGB32);
        if (!image.isNull()) {
            uint8_t* target[4] = {image.bits(), nullptr, nullptr, nullptr};
            const int targetStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
            sws_scale(jpegScaler, planes.data, planes.stride, 0, mapped.height(), target, targetStride);
        }
    }
    mapped.unmap();
    return image;
}

QByteArray VideoEncoder::encodeJpeg(const QVideoFrame& frame)
{
    const QImage image = imageOf(frame);
    if (image.isNull()) {
        log(QStringLiteral("Could not convert the frame to an image"));
        return QByteArray();
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", 30)) {
        log(QStringLiteral("Could not write the JPEG picture"));
        return QByteArray();
    }
    buffer.close();
    return bytes;
}

void VideoEncoder::setPeer(const QString& name)
{
    peer = name;
}

// A failure to decode what came from outside. Without a peer, a line as any
// other; with one, the peer is named and the line goes out once with a count per
// kind of failure, since a peer can send a broken picture many times a second.
// kind is the line without its numbers (it is the line when there is no detail).
void VideoEncoder::decodingFailed(const QString& kind, const QString& line) const
{
    const QString text = line.isEmpty() ? kind : line;
    if (peer.isEmpty()) {
        log(text);
        return;
    }
    Logger::instance()->setConsoleRepeating(QStringLiteral("VideoEncoder %1 %2").arg(peer, kind),
        QStringLiteral("VideoEncoder - %1 (from participant %2)").arg(text, peer));
}

QImage VideoEncoder::decodeJpeg(const QByteArray& data)
{
    std::optional<ImageReaderLog::Scope> fromPeer;
    if (!peer.isEmpty())
        fromPeer.emplace(peer);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPG");
    // The header's size, checked before the reader allocates the picture.
    const QSize size = reader.size();
    if (!size.isValid()) {
        decodingFailed(QStringLiteral("Could not read the JPEG picture"));
        return QImage();
    }
    if (size.width() > maxPictureSide || size.height() > maxPictureSide
        || qint64(size.width()) * size.height() > maxPicturePixels) {
        decodingFailed(QStringLiteral("JPEG picture size out of bounds: %1x%2"),
            QStringLiteral("JPEG picture size out of bounds: %1x%2").arg(size.width()).arg(size.height()));
        return QImage();
    }
    QImage image = reader.read();
    if (image.isNull()) {
        decodingFailed(QStringLiteral("Could not read the JPEG picture"));
        return QImage();
    }
    // Grey pictures too come out in the one format that the rest of the way expects.
    if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    return image;
}

bool VideoEncoder::initEncoder(const QVideoFrame& frame)
{
    encoderReady = false;
    inputFormat = frame.pixelFormat();
    inputWidth = frame.width();
    inputHeight = frame.height();
    ptsCounter = 0;

    switch (inputFormat) {
    case QVideoFrame::Format_RGB32:
        scalerSource = AV_PIX_FMT_RGB32; // 0xAARRGGBB words, as Qt's RGB32
        break;
    case QVideoFrame::Format_YUV420P:
        scalerSource = AV_PIX_FMT_YUV420P;
        break;
    case QVideoFrame::Format_UYVY:
        scalerSource = AV_PIX_FMT_UYVY422;
        break;
    case QVideoFrame::Format_YUYV:
        scalerSource = AV_PIX_FMT_YUYV422;
        break;
    default:
        return false;
    }
    if (inputWidth <= 0 || inputHeight <= 0)
        return false;

    if (decoderReady) {
        log(QStringLiteral("Cannot initialise as encoder. It has already been initialised as decoder."));
        return false;
    }
    if (!encoderCodec) {
        encoderCodec = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!encoderCodec) {
            log(QStringLiteral("Unable to find codec"));
            return false;
        }
    }
    releaseEncoder();

    encoderContext = avcodec_alloc_context3(encoderCodec);
    if (!encoderContext) {
        log(QStringLiteral("Could not allocate video codec context"));
        return false;
    }
    encoderPacket = av_packet_alloc();
    if (!encoderPacket) {
        log(QStringLiteral("Couldn't alloc packet"));
        return false;
    }
    // The encoder takes even sizes only: an odd frame is scaled to the next even size.
    encoderContext->bit_rate = 1000000;
    encoderContext->width = even(inputWidth);
    encoderContext->height = even(inputHeight);
    encoderContext->time_base = AVRational{1, 30};
    encoderContext->framerate = AVRational{30, 1};
    encoderContext->gop_size = 12;
    encoderContext->pix_fmt = AV_PIX_FMT_YUV420P;
    av_opt_set(encoderContext->priv_data, "preset", "medium", 0);
    av_opt_set(encoderContext->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(encoderContext, encoderCodec, nullptr) < 0) {
        log(QStringLiteral("Couldn't open codec"));
        return false;
    }

    encoderFrame = av_frame_alloc();
    if (!encoderFrame) {
        log(QStringLiteral("Could not allocate video frame"));
        return false;
    }
    encoderFrame->format = encoderContext->pix_fmt;
    encoderFrame->width = encoderContext->width;
    encoderFrame->height = encoderContext->height;
    if (av_frame_get_buffer(encoderFrame, 0) < 0) {
        log(QStringLiteral("Could not allocate the video frame data"));
        return false;
    }

    encoderScaler
        = sws_getContext(inputWidth, inputHeight, AVPixelFormat(scalerSource), encoderContext->width,
            encoderContext->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!encoderScaler) {
        log(QStringLiteral("Impossible to create scale context for the conversion"));
        return false;
    }

    encoderReady = true;
    log(QStringLiteral("Initialized as encoder"));
    return true;
}

QByteArray VideoEncoder::encodeFrame(const QVideoFrame& frame)
{
    if (!encoderReady || frame.pixelFormat() != inputFormat || frame.width() != inputWidth
        || frame.height() != inputHeight) {
        log(QStringLiteral("Initializing encoder"));
        initEncoder(frame);
    }
    if (!encoderReady)
        return QByteArray();

    QVideoFrame mapped(frame);
    if (!mapped.map(QAbstractVideoBuffer::ReadOnly)) {
        log(QStringLiteral("Could not map the frame"));
        return QByteArray();
    }
    struct Unmap
    {
        QVideoFrame& frame;
        ~Unmap() { frame.unmap(); }
    } unmap{mapped};

    Planes planes;
    if (!planesOf(mapped, AVPixelFormat(scalerSource), &planes)) {
        log(QStringLiteral("The frame's buffer does not hold its picture"));
        return QByteArray();
    }
    if (av_frame_make_writable(encoderFrame) < 0) {
        log(QStringLiteral("Frame is not writable"));
        return QByteArray();
    }
    const bool sameSize = encoderFrame->width == inputWidth && encoderFrame->height == inputHeight;
    if (scalerSource == AV_PIX_FMT_YUV420P && sameSize) {
        av_image_copy(encoderFrame->data, encoderFrame->linesize, planes.data, planes.stride,
            AV_PIX_FMT_YUV420P, inputWidth, inputHeight);
    } else {
        sws_scale(encoderScaler, planes.data, planes.stride, 0, inputHeight, encoderFrame->data,
            encoderFrame->linesize);
    }
    encoderFrame->pts = ptsCounter++;

    if (avcodec_send_frame(encoderContext, encoderFrame) < 0) {
        log(QStringLiteral("Error sending a frame for encoding"));
        return QByteArray();
    }
    QByteArray result;
    for (;;) {
        const int status = avcodec_receive_packet(encoderContext, encoderPacket);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return result;
        if (status < 0) {
            log(QStringLiteral("Error during encoding"));
            return result;
        }
        result = QByteArray(reinterpret_cast<const char*>(encoderPacket->data), encoderPacket->size);
        av_packet_unref(encoderPacket);
    }
}

bool VideoEncoder::initDecoder()
{
    if (encoderReady) {
        log(QStringLiteral("Cannot initialise as decoder. It has already been initialised as encoder"));
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        log(QStringLiteral("Decoding codec not found"));
        return false;
    }
    releaseDecoder();
    parser = av_parser_init(codec->id);
    if (!parser) {
        log(QStringLiteral("Parser not found"));
        return false;
    }
    // Every call hands the parser one whole picture: without this flag it holds
    // each picture back until the next one begins.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    decoderContext = avcodec_alloc_context3(codec);
    if (!decoderContext) {
        log(QStringLiteral("Could not allocate video decoding codec context"));
        return false;
    }
    // A peer's stream says how large its pictures are: bounded before the decoder
    // allocates them.
    decoderContext->max_pixels = maxPicturePixels;
    decoderPacket = av_packet_alloc();
    if (!decoderPacket) {
        log(QStringLiteral("Couldn't alloc av packet"));
        return false;
    }
    if (avcodec_open2(decoderContext, codec, nullptr) < 0) {
        log(QStringLiteral("Couldn't open decoding codec"));
        return false;
    }
    decodedFrame = av_frame_alloc();
    if (!decodedFrame) {
        log(QStringLiteral("Couldn't allocate video frame"));
        return false;
    }
    decoderReady = true;
    log(QStringLiteral("Initialized as decoder"));
    return true;
}

QImage VideoEncoder::decodeFrame(const QByteArray& data)
{
    if (!decoderReady) {
        log(QStringLiteral("Initialising decoder"));
        if (!initDecoder())
            return QImage();
    }
    // The parser reads ahead past its input: it gets zero padding behind it.
    parserInput.assign(data.constBegin(), data.constEnd());
    parserInput.resize(size_t(data.size()) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* input = parserInput.data();
    int remaining = data.size();
    bool consumedAll = true;
    QImage result;
    while (remaining > 0) {
        uint8_t* packetData = nullptr;
        int packetSize = 0;
        const int used = av_parser_parse2(parser, decoderContext, &packetData, &packetSize, input, remaining,
            AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0 || (used == 0 && packetSize == 0)) {
            decodingFailed(QStringLiteral("Error while parsing"));
            consumedAll = false;
            break;
        }
        input += used;
        remaining -= used;
        if (packetSize == 0)
            continue;
        decoderPacket->data = packetData;
        decoderPacket->size = packetSize;
        if (avcodec_send_packet(decoderContext, decoderPacket) < 0) {
            decodingFailed(QStringLiteral("Error sending a packet for decoding"));
            consumedAll = false;
            break;
        }
        for (;;) {
            const int status = avcodec_receive_frame(decoderContext, decodedFrame);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                break;
            if (status < 0) {
                decodingFailed(QStringLiteral("Error during decoding"));
                return result;
            }
            const QImage image = convertPicture();
            av_frame_unref(decodedFrame);
            if (!image.isNull())
                result = image;
        }
    }
    if (consumedAll) {
        lastWidth = result.width();
        lastHeight = result.height();
    }
    return result;
}

// The decoded picture as a new RGB32 image, converted from whatever layout the
// stream gave it; a null image when its size is out of bounds or it cannot be
// converted.
QImage VideoEncoder::convertPicture()
{
    const int width = decodedFrame->width;
    const int height = decodedFrame->height;
    if (width <= 0 || height <= 0 || width > maxPictureSide || height > maxPictureSide
        || qint64(width) * height > maxPicturePixels) {
        decodingFailed(QStringLiteral("Decoded picture size out of bounds: %1x%2"),
            QStringLiteral("Decoded picture size out of bounds: %1x%2").arg(width).arg(height));
        return QImage();
    }
    decoderScaler = sws_getCachedContext(decoderScaler, width, height, AVPixelFormat(decodedFrame->format),
        width, height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!decoderScaler) {
        decodingFailed(QStringLiteral("Impossible to create scale context for the conversion"));
        return QImage();
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        decodingFailed(QStringLiteral("Could not allocate destination image"));
        return QImage();
    }
    uint8_t* target[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(decoderScaler, decodedFrame->data, decodedFrame->linesize, 0, height, target, targetStride);
    return image;
}

void VideoEncoder::releaseEncoder()
{
    avcodec_free_context(&encoderContext);
    av_packet_free(&encoderPacket);
    av_frame_free(&encoderFrame);
    sws_freeContext(encoderScaler);
    encoderScaler = nullptr;
}

void VideoEncoder::releaseDecoder()
{
    av_parser_close(parser);
    parser = nullptr;
    avcodec_free_context(&decoderContext);
    av_packet_free(&decoderPacket);
    av_frame_free(&decodedFrame);
}
