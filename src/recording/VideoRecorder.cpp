#include "recording/VideoRecorder.h"

#include "app/Logger.h"
#include "video/LibavLog.h"

#include <QThread>
#include <QTimerEvent>
#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

void log(const QString& message)
{
    Logger::instance()->setConsole(QStringLiteral("VideoRecorder - ") + message);
}

QString errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

// The library's name for a camera picture's pixel format, or none when the
// recorder cannot convert it. ARGB32 and RGB32 are B, G, R, A bytes in memory.
AVPixelFormat sourceFormat(QVideoFrame::PixelFormat format)
{
    switch (format) {
    case QVideoFrame::Format_YUV420P:
        return AV_PIX_FMT_YUV420P;
    case QVideoFrame::Format_ARGB32:
    case QVideoFrame::Format_ARGB32_Premultiplied:
    case QVideoFrame::Format_RGB32:
        return AV_PIX_FMT_BGR0;
    case QVideoFrame::Format_UYVY:
        return AV_PIX_FMT_UYVY422;
    case QVideoFrame::Format_YUYV:
        return AV_PIX_FMT_YUYV422;
    case QVideoFrame::Format_NV12:
        return AV_PIX_FMT_NV12;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// Unmaps a mapped picture however the encoding ends.
struct MappedPicture
{
    QVideoFrame& frame;
    ~MappedPicture() { frame.unmap(); }
};

// Whether every plane of a mapped picture holds the lines the scaler will read,
// inside the mapped bytes when the planes lie in one buffer.
bool planesReadable(const QVideoFrame& frame, AVPixelFormat format, int planes)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor || frame.planeCount() < planes || frame.mappedBytes() <= 0)
        return false;
    const uchar* base = frame.bits(0);
    const uchar* end = base + frame.mappedBytes();
    for (int p = 0; p < planes; ++p) {
        const uchar* bits = frame.bits(p);
        const int lineBytes = av_image_get_linesize(format, frame.width(), p);
        const int lines = p == 0 ? frame.height() : AV_CEIL_RSHIFT(frame.height(), descriptor->log2_chroma_h);
        if (!bits || lineBytes <= 0 || frame.bytesPerLine(p) < lineBytes)
            return false;
        if (bits >= base && bits < end
            && end - bits < qint64(frame.bytesPerLine(p)) * (lines - 1) + lineBytes)
            return false;
    }
    return true;
}

} // namespace

VideoRecorder::VideoRecorder(QObject* parent)
    : QObject(parent)
{
    LibavLog::install();
    qRegisterMetaType<QVideoFrame>();
}

VideoRecorder::~VideoRecorder()
{
    release();
}

int VideoRecorder::bitRateFor(int height, int quality)
{
    struct Rates
    {
        int height, min, max;
    };
    static constexpr Rates table[] = {
        {360, 500000, 2000000},
        {480, 1000000, 4000000},
        {720, 2000000, 8000000},
        {1080, 4000000, 12000000},
    };
    int min = 12000000;
    int max = 24000000;
    for (const Rates& rates : table) {
        if (rates.height == height) {
            min = rates.min;
            max = rates.max;
        }
    }
    const float q = float(std::clamp(quality, 0, 2));
    return int(float(max - min) * (q * 0.5f) + float(min));
}

void VideoRecorder::writeAudio(const float* left, const float* right, int frames)
{
    if (!takingAudio.load(std::memory_order_acquire) || !left || !right || frames <= 0)
        return;
    const int bytes = frames * int(sizeof(float));
    // Only this thread adds to the rings: room seen here stays until the writes.
    if (leftRing.freeSpace() < bytes || rightRing.freeSpace() < bytes) {
        audioBlocksDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    leftRing.write(left, bytes);
    rightRing.write(right, bytes);
    samplesTaken.fetch_add(frames, std::memory_order_release);
}

void VideoRecorder::start(
    const QString& filename, const QSize& pictureSize, int framesPerSecond, int quality, int rate)
{
    if (state() != State::Idle) {
        log(QStringLiteral("A recorder is started once: %1 is not started").arg(filename));
        return;
    }
    file = filename;
    size = pictureSize.isValid() && !pictureSize.isEmpty() ? pictureSize : QSize(640, 480);
    // H.264 in 4:2:0 needs even sizes.
    size = QSize(std::max(2, size.width() & ~1), std::max(2, size.height() & ~1));
    fps = framesPerSecond > 0 ? framesPerSecond : defaultFps;
    sampleRate = rate > 0 ? rate : defaultSampleRate;
    bitRate = bitRateFor(size.height(), quality);

    // Audio that arrived before the file was open is not part of it.
    leftRing.discard(leftRing.available());
    rightRing.discard(rightRing.available());
    samplesTaken.store(0, std::memory_order_release);

    if (!open())
        return;
    log(QStringLiteral("Recording %1: %2x%3 at %4 frames a second, %5 b/s")
            .arg(file)
            .arg(size.width())
            .arg(size.height())
            .arg(fps)
            .arg(bitRate));
    // The file's clock starts here, for the audio and the wall clock alike.
    video.startTime = av_gettime_relative();
    currentState.store(State::Recording, std::memory_order_release);
    takingAudio.store(audio.codec != nullptr, std::memory_order_release);
    if (audio.codec)
        audioTimer = startTimer(audioPollIntervalMs, Qt::CoarseTimer);
}

bool VideoRecorder::open()
{
    const QByteArray name = file.toUtf8();
    avformat_alloc_output_context2(&output, nullptr, nullptr, name.constData());
    if (!output) {
        log(QStringLiteral("Could not deduce the output format from the file name %1: using raw H.264")
                .arg(file));
        avformat_alloc_output_context2(&output, nullptr, "h264", name.constData());
    }
    if (!output) {
        fail(QStringLiteral("Could not allocate the output context"));
        return false;
    }
    packet = av_packet_alloc();
    if (!packet) {
        fail(QStringLiteral("Could not allocate a packet"));
        return false;
    }
    const AVOutputFormat* format = output->oformat;
    if (format->video_codec != AV_CODEC_ID_NONE) {
        const AVCodec* codec = avcodec_find_encoder(format->video_codec);
        if (!codec) {
            fail(QStringLiteral("Could not find an encoder for '%1'")
                     .arg(avcodec_get_name(format->video_codec)));
            return false;
        }
        if (!addStream(video, codec))
            return false;
    }
    if (format->audio_codec != AV_CODEC_ID_NONE) {
        const AVCodec* codec = avcodec_find_encoder(format->audio_codec);
        if (!codec) {
            fail(QStringLiteral("Could not find an encoder for '%1'")
                     .arg(avcodec_get_name(format->audio_codec)));
            return false;
        }
        if (!addStream(audio, codec))
            return false;
    }
    if ((video.codec && !openVideo()) || (audio.codec && !openAudio()))
        return false;

    av_dump_format(output, 0, name.constData(), 1);

    if (!(format->flags & AVFMT_NOFILE)) {
        const int error = avio_open(&output->pb, name.constData(), AVIO_FLAG_WRITE);
        if (error < 0) {
            fail(QStringLiteral("Could not open '%1': %2").arg(file, errorText(error)));
            return false;
        }
    }
    // A fragmented file: an empty movie header first, a fragment at every key
    // frame, so that all but the last fragment stays playable without a trailer.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov", 0);
    const int error = avformat_write_header(output, &options);
    av_dict_free(&options);
    if (error < 0) {
        fail(QStringLiteral("Could not write the header of '%1': %2").arg(file, errorText(error)));
        return false;
    }
    return true;
}

bool VideoRecorder::addStream(OutputStream& stream, const AVCodec* codec)
{
    stream.stream = avformat_new_stream(output, nullptr);
    if (!stream.stream) {
        fail(QStringLiteral("Could not allocate a stream"));
        return false;
    }
    stream.stream->id = int(output->nb_streams) - 1;
    stream.codec = avcodec_alloc_context3(codec);
    if (!stream.codec) {
        fail(QStringLiteral("Could not allocate an encoding context"));
        return false;
    }
    AVCodecContext* context = stream.codec;
    if (codec->type == AVMEDIA_TYPE_VIDEO) {
        context->codec_id = codec->id;
        context->bit_rate = bitRate;
        context->width = size.width();
        context->height = size.height();
        // Time stamps in milliseconds: pictures that come faster or slower than
        // fps keep their place on the clock.
        stream.stream->time_base = AVRational{1, 1000};
        context->time_base = stream.stream->time_base;
        context->framerate = AVRational{fps, 1};
        context->gop_size = keyFrameInterval;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        av_opt_set(context->priv_data, "preset", "medium", 0);
    } else if (codec->type == AVMEDIA_TYPE_AUDIO) {
        context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        context->bit_rate = audioBitRate;
        // The audio arrives at the engine's rate and is not resampled: a rate the
        // encoder does not take cannot be recorded.
        bool rateListed = !codec->supported_samplerates;
        for (const int* r = codec->supported_samplerates; r && *r; ++r)
            rateListed = rateListed || *r == sampleRate;
        if (!rateListed) {
            fail(QStringLiteral("The audio encoder does not take %1 Hz").arg(sampleRate));
            return false;
        }
        context->sample_rate = sampleRate;
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        bool stereoListed = !codec->ch_layouts;
        for (const AVChannelLayout* l = codec->ch_layouts; l && l->nb_channels; ++l)
            stereoListed = stereoListed || !av_channel_layout_compare(l, &stereo);
        const int error
            = av_channel_layout_copy(&context->ch_layout, stereoListed ? &stereo : codec->ch_layouts);
        if (error < 0 || context->ch_layout.nb_channels != 2) {
            fail(QStringLiteral("The audio encoder does not take stereo"));
            return false;
        }
        stream.stream->time_base = AVRational{1, context->sample_rate};
        context->time_base = stream.stream->time_base;
    }
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return true;
}

bool VideoRecorder::openVideo()
{
    AVCodecContext* context = video.codec;
    int error = avcodec_open2(context, context->codec, nullptr);
    if (error < 0) {
        fail(QStringLiteral("Could not open the video encoder: %1").arg(errorText(error)));
        return false;
    }
    video.frame = av_frame_alloc();
    if (!video.frame) {
        fail(QStringLiteral("Could not allocate a picture"));
        return false;
    }
    video.frame->format = context->pix_fmt;
    video.frame->width = context->width;
    video.frame->height = context->height;
    error = av_frame_get_buffer(video.frame, 0);
    if (error < 0) {
        fail(QStringLiteral("Could not allocate the picture data: %1").arg(errorText(error)));
        return false;
    }
    error = avcodec_parameters_from_context(video.stream->codecpar, context);
    if (error < 0) {
        fail(QStringLiteral("Could not copy the video stream parameters: %1").arg(errorText(error)));
        return false;
    }
    return true;
}

bool VideoRecorder::openAudio()
{
    AVCodecContext* context = audio.codec;
    int error = avcodec_open2(context, context->codec, nullptr);
    if (error < 0) {
        fail(QStringLiteral("Could not open the audio encoder: %1").arg(errorText(error)));
        return false;
    }
    audioFrameSize
        = (context->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || context->frame_size <= 0
        ? 1024
        : context->frame_size;
    // A frame never takes more than a ring holds.
    if (audioFrameSize > ringBytes / 4) {
        fail(QStringLiteral("Audio frames of %1 samples do not fit the rings").arg(audioFrameSize));
        return false;
    }
    leftScratch.assign(size_t(audioFrameSize), 0.0f);
    rightScratch.assign(size_t(audioFrameSize), 0.0f);
    auto frameOf = [&](AVSampleFormat format) -> AVFrame* {
        AVFrame* frame = av_frame_alloc();
        if (!frame)
            return nullptr;
        frame->format = format;
        frame->sample_rate = context->sample_rate;
        frame->nb_samples = audioFrameSize;
        if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0
            || av_frame_get_buffer(frame, 0) < 0)
            av_frame_free(&frame);
        return frame;
    };
    audio.frame = frameOf(context->sample_fmt);
    audio.floatFrame = frameOf(AV_SAMPLE_FMT_FLT);
    if (!audio.frame || !audio.floatFrame) {
        fail(QStringLiteral("Could not allocate an audio frame"));
        return false;
    }
    error = avcodec_parameters_from_context(audio.stream->codecpar, context);
    if (error < 0) {
        fail(QStringLiteral("Could not copy the audio stream parameters: %1").arg(errorText(error)));
        return false;
    }
    // Interleaved float to the encoder's format, at one rate: nothing is held back.
    error = swr_alloc_set_opts2(&audio.resampler, &context->ch_layout, context->sample_fmt,
        context->sample_rate, &context->ch_layout, AV_SAMPLE_FMT_FLT, context->sample_rate, 0, nullptr);
    if (error < 0 || !audio.resampler || (error = swr_init(audio.resampler)) < 0) {
        fail(QStringLiteral("Could not initialise the resampler: %1").arg(errorText(error)));
        return false;
    }
    return true;
}

void VideoRecorder::encode(const QVideoFrame& image)
{
    encodeAt(image, audioPosition());
}

void VideoRecorder::encodeAt(const QVideoFrame& image, qint64 position)
{
    if (state() != State::Recording || !video.codec)
        return;
    // While pictures keep the thread busy, the audio timer may not get its
    // turn, so every picture first takes the audio waiting.
    encodeAudio();
    if (state() != State::Recording)
        return;
    QVideoFrame picture(image);
    const AVPixelFormat format = sourceFormat(picture.pixelFormat());
    if (!picture.isValid() || format == AV_PIX_FMT_NONE) {
        // The empty picture of a camera stop is expected; anything else is told once per format.
        if (picture.isValid() && picture.pixelFormat() != lastSourceFormatSkipped)
            log(QStringLiteral("Pictures in format %1 are not recorded").arg(int(picture.pixelFormat())));
        lastSourceFormatSkipped = picture.pixelFormat();
        picturesSkipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!picture.map(QAbstractVideoBuffer::ReadOnly)) {
        log(QStringLiteral("A picture could not be read and is skipped"));
        picturesSkipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    MappedPicture mapped{picture};
    const int planes = av_pix_fmt_count_planes(format);
    if (picture.width() <= 0 || picture.height() <= 0 || !planesReadable(picture, format, planes)) {
        log(QStringLiteral("A picture of %1x%2 holds too few bytes and is skipped")
                .arg(picture.width())
                .arg(picture.height()));
        picturesSkipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }

    // The scaler follows the picture: a camera change to another size or format
    // gets a scaler made for it.
    const QSize pictureSize(picture.width(), picture.height());
    if (lastSourceFormat != AV_PIX_FMT_NONE && (format != lastSourceFormat || pictureSize != lastSourceSize))
        log(QStringLiteral("Pictures changed from %1x%2 %3 to %4x%5 %6")
                .arg(lastSourceSize.width())
                .arg(lastSourceSize.height())
                .arg(av_get_pix_fmt_name(lastSourceFormat))
                .arg(pictureSize.width())
                .arg(pictureSize.height())
                .arg(av_get_pix_fmt_name(format)));
    lastSourceFormat = format;
    lastSourceSize = pictureSize;
    AVCodecContext* context = video.codec;
    video.scaler = sws_getCachedContext(video.scaler, pictureSize.width(), pictureSize.height(), format,
        context->width, context->height, context->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!video.scaler) {
        fail(QStringLiteral("Could not initialise the conversion of %1 pictures")
                 .arg(av_get_pix_fmt_name(format)));
        return;
    }
    const int error = av_frame_make_writable(video.frame);
    if (error < 0) {
        fail(QStringLiteral("Could not make the picture writable: %1").arg(errorText(error)));
        return;
    }
    const uint8_t* source[4] = {};
    int lineSizes[4] = {};
    for (int p = 0; p < planes; ++p) {
        source[p] = picture.bits(p);
        lineSizes[p] = picture.bytesPerLine(p);
    }
    sws_scale(
        video.scaler, source, lineSizes, 0, pictureSize.height(), video.frame->data, video.frame->linesize);

    // The first picture is shown from the start of the file, as the last is
    // until its end: the video track lasts as long as the audio.
    if (writePicture(encodedPictures() == 0 ? 1 : pictureTime(position)))
        picturesEncoded.fetch_add(1, std::memory_order_relaxed);
}

// Milliseconds on the file's clock for a picture that came when the rings had
// taken position samples: the audio's time (while no audio comes, that time
// stands still and the pictures follow each other a millisecond apart); the
// wall clock in a file without audio.
qint64 VideoRecorder::pictureTime(qint64 position) const
{
    if (audio.codec && sampleRate > 0)
        return position * 1000 / sampleRate;
    return (av_gettime_relative() - video.startTime) / 1000;
}

// Encodes the picture in the encoder frame at pts; time stamps always grow.
bool VideoRecorder::writePicture(qint64 pts)
{
    if (pts <= video.lastPts)
        pts = video.lastPts + 1;
    video.lastPts = pts;
    video.frame->pts = pts;
    return writeFrame(video, video.frame);
}

void VideoRecorder::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == audioTimer)
        encodeAudio();
}

// Encodes the audio that waits when it is called, not what keeps coming while
// it works: a writer faster than the encoder cannot hold this thread here, and
// the pictures and the stop queued behind it get their turn.
void VideoRecorder::encodeAudio()
{
    if (!audio.codec || audioFrameSize <= 0)
        return;
    const int bytes = audioFrameSize * int(sizeof(float));
    for (int frames = std::min(leftRing.available(), rightRing.available()) / bytes; frames > 0; --frames) {
        if (state() != State::Recording || !encodeAudioFrame(audioFrameSize))
            return;
    }
}

bool VideoRecorder::encodeAudioFrame(int samples)
{
    const int bytes = samples * int(sizeof(float));
    leftRing.read(leftScratch.data(), bytes);
    rightRing.read(rightScratch.data(), bytes);
    int error = av_frame_make_writable(audio.floatFrame);
    if (error < 0) {
        fail(QStringLiteral("Could not make the audio frame writable: %1").arg(errorText(error)));
        return false;
    }
    auto* interleaved = reinterpret_cast<float*>(audio.floatFrame->data[0]);
    for (int i = 0; i < samples; ++i) {
        interleaved[2 * i] = leftScratch[size_t(i)];
        interleaved[2 * i + 1] = rightScratch[size_t(i)];
    }
    AVCodecContext* context = audio.codec;
    error = av_frame_make_writable(audio.frame);
    if (error < 0) {
        fail(QStringLiteral("Could not make the audio frame writable: %1").arg(errorText(error)));
        return false;
    }
    auto input = const_cast<const uint8_t**>(audio.floatFrame->extended_data);
    const int converted = swr_convert(audio.resampler, audio.frame->extended_data, samples, input, samples);
    if (converted < 0) {
        fail(QStringLiteral("Could not convert the audio: %1").arg(errorText(converted)));
        return false;
    }
    if (converted != samples) {
        log(QStringLiteral("The converter gave %1 samples for %2: the frame is skipped")
                .arg(converted)
                .arg(samples));
        return true;
    }
    audio.frame->nb_samples = samples;
    audio.frame->pts
        = av_rescale_q(audio.samplesSent, AVRational{1, context->sample_rate}, context->time_base);
    audio.samplesSent += samples;
    return writeFrame(audio, audio.frame);
}

bool VideoRecorder::writeFrame(OutputStream& stream, AVFrame* frame)
{
    int error = avcodec_send_frame(stream.codec, frame);
    if (error < 0) {
        fail(QStringLiteral("Could not send a frame to the encoder: %1").arg(errorText(error)));
        return false;
    }
    for (;;) {
        error = avcodec_receive_packet(stream.codec, packet);
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
            return true;
        if (error < 0) {
            fail(QStringLiteral("Could not encode a frame: %1").arg(errorText(error)));
            return false;
        }
        // A picture lasts one interval; the muxer needs it for the fragment's last one.
        if (&stream == &video && packet->duration <= 0)
            packet->duration = std::max(1, 1000 / fps);
        if (&stream == &audio && packet->pts != AV_NOPTS_VALUE)
            audioWrittenEnd = std::max<qint64>(audioWrittenEnd,
                av_rescale_q(packet->pts + packet->duration, stream.codec->time_base, AVRational{1, 1000}));
        av_packet_rescale_ts(packet, stream.codec->time_base, stream.stream->time_base);
        if (&stream == &video && packet->dts != AV_NOPTS_VALUE)
            packet->pts = std::max(packet->pts, packet->dts);
        packet->stream_index = stream.stream->index;
        error = av_interleaved_write_frame(output, packet);
        av_packet_unref(packet);
        if (error < 0) {
            fail(QStringLiteral("Could not write to '%1': %2").arg(file, errorText(error)));
            return false;
        }
    }
}

// What the encoder still holds (x264 keeps a couple of dozen pictures for its
// look-ahead) goes into the file before the trailer.
bool VideoRecorder::drain(OutputStream& stream)
{
    return !stream.codec || writeFrame(stream, nullptr);
}

void VideoRecorder::stop()
{
    if (state() != State::Recording) {
        if (state() == State::Idle)
            currentState.store(State::Stopped, std::memory_order_release);
        return;
    }
    // The file ends with the audio that came before the stop: the last whole
    // frames, then what is left as a shorter last frame.
    takingAudio.store(false, std::memory_order_release);
    encodeAudio();
    if (state() != State::Recording)
        return;
    if (audio.codec) {
        const int rest = std::min(
            std::min(leftRing.available(), rightRing.available()) / int(sizeof(float)), audioFrameSize);
        const bool shortFrames = audio.codec->codec->capabilities
            & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        if (rest > 0 && shortFrames && !encodeAudioFrame(rest))
            return;
    }
    if (!drain(audio))
        return;
    // The last picture stays until the audio ends (its last frame included, as
    // the encoder pads it), so that both tracks end together however long
    // before the stop that picture came.
    if (audio.codec && video.codec && encodedPictures() > 0) {
        const qint64 pictureMs = std::max(1, 1000 / fps);
        const qint64 audioEnd = std::max<qint64>(audioWrittenEnd, audio.samplesSent * 1000 / sampleRate);
        if (audioEnd - pictureMs > video.lastPts && !writePicture(audioEnd - pictureMs))
            return;
    }
    if (!drain(video))
        return;
    const int error = av_write_trailer(output);
    if (error < 0) {
        fail(QStringLiteral("Could not write the end of '%1': %2").arg(file, errorText(error)));
        return;
    }
    const qint64 dropped = droppedAudioBlocks();
    log(QStringLiteral("Recorded %1: %2 pictures, %3 audio samples%4")
            .arg(file)
            .arg(encodedPictures())
            .arg(audio.samplesSent)
            .arg(dropped ? QStringLiteral(", %1 audio blocks dropped").arg(dropped) : QString()));
    currentState.store(State::Stopped, std::memory_order_release);
    release();
    Q_EMIT finished(file);
}

void VideoRecorder::fail(const QString& reason)
{
    log(QStringLiteral("Recording %1 failed: %2").arg(file, reason));
    takingAudio.store(false, std::memory_order_release);
    currentState.store(State::Failed, std::memory_order_release);
    release();
    Q_EMIT failed(file, reason);
}

void VideoRecorder::release()
{
    if (audioTimer && thread() == QThread::currentThread())
        killTimer(audioTimer);
    audioTimer = 0;
    for (OutputStream* stream : {&video, &audio}) {
        avcodec_free_context(&stream->codec);
        av_frame_free(&stream->frame);
        av_frame_free(&stream->floatFrame);
        swr_free(&stream->resampler);
        sws_freeContext(stream->scaler);
        *stream = OutputStream();
    }
    av_packet_free(&packet);
    if (output) {
        if (!(output->oformat->flags & AVFMT_NOFILE))
            avio_closep(&output->pb);
        avformat_free_context(output);
        output = nullptr;
    }
}
