#pragma once

#include "video/CameraDevice.h"
#include "video/VideoFrameQueue.h"

#include <QAbstractVideoSurface>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QQmlListProperty>
#include <QSize>
#include <QVideoSurfaceFormat>
#include <atomic>

class QScreen;
class QTimer;
class VideoRecording;
class VideoScreen;

// The video source and sink of one participant: a video surface into which a
// camera draws, and which forwards every frame to the display surface of a QML
// VideoOutput. By its source it takes frames from a camera (0), captures a
// screen every 30 ms (1) or shows, every 16 ms, the frames decoded from a peer's
// stream (2). Captured frames also go to its send queue, from which the audio
// callback hands them to the peers; decoded frames reach its display queue the
// same way. Both queues keep the newest frames only.
//
// Everything runs on the GUI thread except hasFrames, takeFrame,
// queueDisplayFrame, recording and recorder, which the audio callback calls.
class VideoProvider : public QAbstractVideoSurface
{
    Q_OBJECT
    Q_PROPERTY(QAbstractVideoSurface* videoSurface READ videoSurface WRITE setVideoSurface)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY recordingChanged)
    Q_PROPERTY(int rotation READ rotation NOTIFY rotationChanged)
    Q_PROPERTY(int source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int quality READ quality WRITE setQuality NOTIFY qualityChanged)
    Q_PROPERTY(int screenIndex READ screenIndex WRITE setScreenIndex NOTIFY screenIndexChanged)
    Q_PROPERTY(QQmlListProperty<VideoScreen> screens READ screens NOTIFY screensChanged)

public:
    enum Source { Camera = 0, Screen = 1, Received = 2 };
    Q_ENUM(Source)

    static constexpr int maxQueuedFrames = 5;
    static constexpr int screenCaptureIntervalMs = 30;
    static constexpr int displayIntervalMs = 16;
    // A display without new frames for this long is stopped.
    static constexpr int idleStopMs = 1000;
    static constexpr int maxSurfaceWidth = 1920;
    static constexpr int surfaceStopDelayMs = 10;

    explicit VideoProvider(QObject* parent = nullptr);
    ~VideoProvider() override;

    QAbstractVideoSurface* videoSurface() const { return surface; }
    void setVideoSurface(QAbstractVideoSurface* videoSurface);
    bool enabled() const { return isEnabled; }
    void setEnabled(bool on);
    bool recording() const { return isRecording.load(std::memory_order_acquire); }
    void setRecording(bool on);
    int rotation() const { return rotationDegrees; }
    int source() const { return currentSource; }
    void setSource(int value);
    int quality() const { return qualityValue; }
    void setQuality(int value);
    int screenIndex() const { return currentScreen; }
    void setScreenIndex(int value);
    QQmlListProperty<VideoScreen> screens();
    QList<VideoScreen*> screenList() const { return screenEntries; }

    // The camera for the next camera start; not owned, and a running camera is
    // not stopped by it.
    void setCamera(CameraDevice* camera);
    CameraDevice* camera() const { return cameraDevice; }
    // A preview provider shows its frames but never queues them for sending.
    void setPreview(bool on) { isPreview = on; }
    bool preview() const { return isPreview; }
    // The recorder that setRecording starts and stops; not owned.
    void setRecorder(VideoRecording* recorder) { videoRecorder = recorder; }
    VideoRecording* recorder() const
    {
        return isRecording.load(std::memory_order_acquire) ? videoRecorder : nullptr;
    }

    void refreshScreens();

    // What a session announces of the local picture: the camera's chosen
    // resolution and pixel format, or while a screen is shared its size in
    // physical pixels; "-1x-1" and "Not supported" when nothing runs.
    QString resolutionText() const;
    QString pixelFormatText() const;
    QSize resolution() const { return cameraResolution; }
    QVideoFrame::PixelFormat pixelFormat() const { return cameraPixelFormat; }
    int fps() const { return framesPerSecond; }
    QVideoSurfaceFormat negotiatedFormat() const { return negotiated; }

    // The display surface prepared for a screen of size (device-independent
    // pixels) at the device pixel ratio: its physical size, at most 1920 wide.
    static QSize screenSurfaceSize(const QSize& size, qreal devicePixelRatio);

    // How many frames were ever put on the send queue, and how many of them fell
    // out of it unsent because the audio callback, which takes them, lagged.
    quint64 queuedFrameCount() const { return framesQueued; }
    quint64 droppedFrameCount() const { return framesDropped; }

    // The audio callback's side: one queue operation each, allocating nothing.
    bool hasFrames() const { return !sendQueue.isEmpty(); }
    // The oldest frame to send; an invalid frame when there is none.
    QVideoFrame takeFrame() { return sendQueue.take(); }
    // Appends a decoded frame for display; with dropped given, a frame that no
    // longer fits is handed back there instead of being released; whether one was.
    bool queueDisplayFrame(const QVideoFrame& frame, QVideoFrame* dropped = nullptr);

    // QAbstractVideoSurface
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type = QAbstractVideoBuffer::NoHandle) const override;
    bool present(const QVideoFrame& frame) override;

public Q_SLOTS:
    void presentScreen(const QVideoFrame& frame);

Q_SIGNALS:
    void enabledChanged();
    void recordingChanged();
    void rotationChanged();
    void sourceChanged();
    void qualityChanged();
    void screenIndexChanged();
    void screensChanged();
    // A request that could not be carried out, for the interface.
    void error(const QString& message);

protected:
    void timerEvent(QTimerEvent* event) override;

private Q_SLOTS:
    void screenCaptureTimerTimeoutHandler();
    void calculateRotation(Qt::ScreenOrientation orientation);

private:
    void startCamera();
    void stopCamera();
    void startScreenCapture();
    // Starts the display surface with format unless it already runs with it.
    void showOn(const QVideoSurfaceFormat& format);

    QPointer<QAbstractVideoSurface> surface;
    bool isEnabled = false;
    std::atomic<bool> isRecording{false};
    int rotationDegrees = 0;
    int currentSource = Camera;
    int qualityValue = 0;
    int currentScreen = 0;
    bool isPreview = false;
    QPointer<CameraDevice> cameraDevice;
    QSize cameraResolution{-1, -1};
    QVideoFrame::PixelFormat cameraPixelFormat = QVideoFrame::Format_Invalid;
    int framesPerSecond = 0;
    QSize capturedScreenSize; // physical size of the screen being shared
    quint64 framesQueued = 0;
    quint64 framesDropped = 0;
    QVideoSurfaceFormat negotiated;
    VideoFrameQueue sendQueue{maxQueuedFrames};
    VideoFrameQueue displayQueue{maxQueuedFrames};
    QTimer* screenCaptureTimer;
    // Stops the display shortly after a camera stop blanked it.
    QTimer* surfaceStopTimer;
    int displayTimerId = -1;
    QElapsedTimer lastFrameShown;
    QList<VideoScreen*> screenEntries;
    QPointer<QScreen> rotationScreen;
    VideoRecording* videoRecorder = nullptr;
};
