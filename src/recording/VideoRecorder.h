#pragma once

#include "session/RingBuffer.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QVideoFrame>
#include <algorithm>
#include <atomic>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

// Writes camera pictures and the own input audio into a fragmented MP4 file
// (H.264 at the picture size, AAC 320 kb/s stereo), one recorder per file.
//
// The recorder lives on a thread of its own: start, encode and stop reach it as
// queued calls and run in the order they were queued. The audio callback hands
// it audio through writeAudio, which only copies into two lock-free rings of
// several seconds each; a coarse timer on the recorder's thread, and every
// picture before it is encoded, encode whatever whole audio frames the rings
// hold. So the audio waits at most for one picture's encoding, and an encoder
// that falls behind loses pictures (its owner drops them), never audio.
//
// The audio is the file's clock: a picture is placed at the audio that had
// come when the picture came (encodeAt), so that sound and picture stay
// together however the callbacks are paced; the first picture starts the
// file and the stop carries the last one on to the end of the audio. A file
// without audio follows the wall clock.
//
// A failure of the media library fails this recording only: the
// recorder logs why, releases the file, emits failed and ignores all later work,
// as it does once stopped. Whoever lets the audio callback reach writeAudio must
// keep the recorder alive until the callback can no longer reach it.
class VideoRecorder : public QObject
{
    Q_OBJECT

public:
    // Each ring holds 8 s of float samples at 48000 Hz (4 s at 96000 Hz): far
    // longer than one picture takes to encode on a loaded machine.
    static constexpr int ringBytes = 8 * 48000 * int(sizeof(float));
    static constexpr int audioBitRate = 320000;
    static constexpr int defaultSampleRate = 48000;
    static constexpr int defaultFps = 25;
    static constexpr int keyFrameInterval = 12;
    static constexpr int audioPollIntervalMs = 10;

    enum class State { Idle, Recording, Stopped, Failed };

    explicit VideoRecorder(QObject* parent = nullptr);
    ~VideoRecorder() override;

    // The video bit rate for a picture of height lines at quality 0 (lowest) to 2
    // (highest), from the table of rates per common height.
    static int bitRateFor(int height, int quality);

    // Audio callback: one block of frames samples per channel. Copies both blocks
    // or, when either ring lacks room, neither (so that left and right stay
    // aligned); ignored unless the recording runs. Takes no lock, allocates nothing.
    void writeAudio(const float* left, const float* right, int frames);

    // Any thread: the samples per channel taken into the rings since the start,
    // the place on the file's clock of a picture that comes now.
    qint64 audioPosition() const { return samplesTaken.load(std::memory_order_acquire); }

    State state() const { return currentState.load(std::memory_order_acquire); }
    QString filename() const { return file; }
    // The picture size and bit rate the file was started with.
    QSize videoSize() const { return size; }
    int videoBitRate() const { return bitRate; }
    // Pictures and audio frames handed to the encoders so far, pictures skipped as
    // invalid or unreadable, and audio blocks dropped for want of ring room.
    qint64 encodedPictures() const { return picturesEncoded.load(std::memory_order_relaxed); }
    qint64 skippedPictures() const { return picturesSkipped.load(std::memory_order_relaxed); }
    qint64 droppedAudioBlocks() const { return audioBlocksDropped.load(std::memory_order_relaxed); }
    // Samples per channel waiting in the fuller ring: the writer's room is what
    // that ring has left (the encoder empties the left ring before the right).
    int bufferedAudioSamples() const
    {
        return std::max(leftRing.available(), rightRing.available()) / int(sizeof(float));
    }

public Q_SLOTS:
    // Opens the file and its streams. size −1x−1, fps or sampleRate −1 take the
    // defaults; an odd width or height is rounded down to even, as H.264 needs.
    void start(const QString& filename, const QSize& size = QSize(-1, -1), int fps = -1, int quality = -1,
        int sampleRate = -1);
    // Encodes one camera picture; invalid, unreadable and unsupported pictures
    // are skipped. A picture of another size or format than the last is scaled
    // with a scaler made for it. encode places it at the audio come so far;
    // encodeAt at audioPosition() as read when the picture came.
    void encode(const QVideoFrame& image);
    void encodeAt(const QVideoFrame& image, qint64 position);
    // Encodes the buffered audio, shows the last picture until the audio ends,
    // drains both encoders, writes the trailer and closes the file, then emits
    // finished.
    void stop();

Q_SIGNALS:
    void finished(const QString& filename);
    void failed(const QString& filename, const QString& reason);

protected:
    void timerEvent(QTimerEvent* event) override;

private Q_SLOTS:
    void encodeAudio();

private:
    struct OutputStream
    {
        AVStream* stream = nullptr;
        AVCodecContext* codec = nullptr;
        qint64 lastPts = 0; // video: time stamp of the last picture sent, in ms
        qint64 startTime = 0; // video: monotonic clock at start, microseconds
        qint64 samplesSent = 0; // audio
        AVFrame* frame = nullptr;
        AVFrame* floatFrame = nullptr; // audio: the interleaved frame filled from the rings
        SwrContext* resampler = nullptr;
        SwsContext* scaler = nullptr;
    };

    bool open();
    bool addStream(OutputStream& output, const AVCodec* codec);
    bool openVideo();
    bool openAudio();
    bool encodeAudioFrame(int samples);
    qint64 pictureTime(qint64 position) const;
    bool writePicture(qint64 pts);
    bool writeFrame(OutputStream& output, AVFrame* frame);
    bool drain(OutputStream& output);
    void fail(const QString& reason);
    void release();

    OutputStream video;
    OutputStream audio;
    AVFormatContext* output = nullptr;
    AVPacket* packet = nullptr;
    QSize size{-1, -1};
    int fps = defaultFps;
    int bitRate = 8000000;
    int sampleRate = -1;
    int audioFrameSize = 0;
    // Where the audio written so far ends, in milliseconds.
    qint64 audioWrittenEnd = 0;
    QString file;
    int audioTimer = 0;
    // The source of the last converted picture, to tell when the scaler is remade.
    AVPixelFormat lastSourceFormat = AV_PIX_FMT_NONE;
    QSize lastSourceSize;
    // The last format told to be unsupported, told once.
    QVideoFrame::PixelFormat lastSourceFormatSkipped = QVideoFrame::Format_Invalid;
    std::atomic<State> currentState{State::Idle};
    // Whether writeAudio takes audio: from a successful start to the stop.
    std::atomic<bool> takingAudio{false};
    std::atomic<qint64> picturesEncoded{0};
    std::atomic<qint64> picturesSkipped{0};
    std::atomic<qint64> audioBlocksDropped{0};
    std::atomic<qint64> samplesTaken{0};
    // Both allocated here, before the callback can reach them.
    RingBuffer leftRing{ringBytes};
    RingBuffer rightRing{ringBytes};
    // One audio frame of each channel, sized when the audio encoder opens.
    std::vector<float> leftScratch;
    std::vector<float> rightScratch;
};
