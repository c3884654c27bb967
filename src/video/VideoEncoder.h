#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QVideoFrame>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Turns a video frame into the bytes of one coded picture and back, as JPEG
// (through Qt's image I/O, quality 30) or as H.264 (libx264 through libavcodec,
// preset "medium", tune "zerolatency", 1 Mb/s, a group of 12 pictures; FFmpeg's
// H.264 parser and decoder; libswscale for the pixel formats). An instance becomes
// an H.264 encoder or an H.264 decoder at its first H.264 use and can never be the
// other; JPEG works in every state. Used only by the thread that made it.
//
// Every failure is logged ("VideoEncoder - ...") and gives an empty byte array or
// a null image.
class VideoEncoder : public QObject
{
    Q_OBJECT

public:
    // Coding kinds.
    static constexpr int jpeg = 0;
    static constexpr int h264 = 1;

    // The largest picture a decoder accepts, checked before anything is allocated
    // for it: a peer's bytes say how large a picture is.
    static constexpr int maxPictureSide = 4096;
    static constexpr int maxPicturePixels = 4096 * 2304;

    explicit VideoEncoder(QObject* parent = nullptr);
    ~VideoEncoder() override;

    // kind jpeg or h264; anything else gives an empty result.
    QByteArray encode(const QVideoFrame& frame, int kind);
    QImage decode(const QByteArray& data, int kind);

    // H.264. Frames in RGB32, YUV420P, UYVY and YUYV are encoded; odd sizes are
    // scaled to the next even size, which the encoder needs.
    QByteArray encodeFrame(const QVideoFrame& frame);
    QImage decodeFrame(const QByteArray& data);
    bool initEncoder(const QVideoFrame& frame);
    bool initDecoder();
    void releaseEncoder();
    void releaseDecoder();

    bool isEncoder() const { return encoderReady; }
    bool isDecoder() const { return decoderReady; }
    // The size of the image that the last complete H.264 decoding call returned.
    // The participant whose pictures this decodes: its decoding failures are
    // logged naming it, once with a count per kind of failure and second.
    void setPeer(const QString& name);

    int lastImageWidth() const { return lastWidth; }
    int lastImageHeight() const { return lastHeight; }

private:
    QImage imageOf(const QVideoFrame& frame);
    QByteArray encodeJpeg(const QVideoFrame& frame);
    QImage decodeJpeg(const QByteArray& data);
    void decodingFailed(const QString& kind, const QString& line = QString()) const;
    QImage convertPicture();

    bool encoderReady = false;
    bool decoderReady = false;
    qint64 ptsCounter = 0;
    QVideoFrame::PixelFormat inputFormat = QVideoFrame::Format_Invalid;
    int inputWidth = -1;
    int inputHeight = -1;
    int lastWidth = -1;
    int lastHeight = -1;
    QString peer;

    // Encoder state. scalerSource is the FFmpeg pixel format of the input frame;
    // an even-sized planar YUV 4:2:0 frame is copied without the scaler.
    const AVCodec* encoderCodec = nullptr;
    AVCodecContext* encoderContext = nullptr;
    AVPacket* encoderPacket = nullptr;
    AVFrame* encoderFrame = nullptr;
    SwsContext* encoderScaler = nullptr;
    int scalerSource = -1;

    // Decoder state; the parser's input with the zero padding it reads past the end.
    AVCodecParserContext* parser = nullptr;
    AVCodecContext* decoderContext = nullptr;
    AVPacket* decoderPacket = nullptr;
    AVFrame* decodedFrame = nullptr;
    SwsContext* decoderScaler = nullptr;
    std::vector<uint8_t> parserInput;
    // From a frame to the image that JPEG coding writes.
    SwsContext* jpegScaler = nullptr;
};
