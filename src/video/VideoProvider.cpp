/*
 * Routes pictures from the selected source to the display surface, the peers and the recorder.
 * Camera frames arrive in present() and screen grabs come from a timer; both pass through
 * presentScreen(), which queues them for sending and then shows them. Decoded frames take the
 * other way, from the display queue to the surface in timerEvent(). setEnabled() starts and stops
 * whichever source is current, so a change of source or quality turns a running provider off and
 * on again around the change.
 */
#include "video/VideoProvider.h"

#include "app/Logger.h"
#include "app/SettingsManager.h"
#include "video/CameraChoice.h"
#include "video/CameraDevice.h"
#include "video/VideoRecording.h"
#include "video/VideoScreen.h"

#include <QCameraViewfinderSettings>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTimerEvent>

namespace {

void log(const QString& message)
{
    Logger::instance()->setConsole(QStringLiteral("VideoProvider - ") + message);
}

QString sizeText(const QSize& size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The whole of a screen in physical pixels.
QImage grab(QScreen* screen)
{
    return screen ? screen->grabWindow(0, 0, 0, -1, -1).toImage() : QImage();
}

// Null under a plain QCoreApplication, where there are no screens to ask for; startCamera() then
// leaves the rotation as it is.
QScreen* primaryScreen()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen()
                                                                        : nullptr;
}

} // namespace

VideoProvider::VideoProvider(QObject* parent)
    : QAbstractVideoSurface(parent)
    , qualityValue(SettingsManager().videoQuality())
    , screenCaptureTimer(new QTimer(this))
    , surfaceStopTimer(new QTimer(this))
{
    connect(screenCaptureTimer, &QTimer::timeout, this, &VideoProvider::screenCaptureTimerTimeoutHandler);
    surfaceStopTimer->setSingleShot(true);
    surfaceStopTimer->setInterval(surfaceStopDelayMs);
    // The surface is held by a QPointer, which reads null once the surface is destroyed, so the
    // timer may fire after that. A surface stopped here is started again by showOn() at the next
    // valid frame.
    connect(surfaceStopTimer, &QTimer::timeout, this, [this] {
        if (surface && surface->isActive())
            surface->stop();
    });
    refreshScreens();
}

VideoProvider::~VideoProvider()
{
    sendQueue.clear();
    displayQueue.clear();
    // The exchange clears the flag and tells whether a recording was running, so recorder()
    // already gives null when the recorder is stopped, and an idle recorder is not stopped.
    if (isRecording.exchange(false) && videoRecorder)
        videoRecorder->stop();
    // A camera that outlives the provider must not draw into it any more.
    if (cameraDevice) {
        cameraDevice->stop();
        cameraDevice->setViewfinder(nullptr);
    }
}

// A picture that is too wide is scaled in proportion. For 1280x800 at ratio 2 the physical size is
// 2560x1600; the width is cut to 1920 and the height becomes 1600 * 0.75 = 1200. A smaller picture
// is never enlarged.
QSize VideoProvider::screenSurfaceSize(const QSize& size, qreal devicePixelRatio)
{
    int width = static_cast<int>(size.width() * devicePixelRatio);
    int height = static_cast<int>(size.height() * devicePixelRatio);
    if (width > maxSurfaceWidth) {
        height = static_cast<int>(static_cast<float>(height) * (static_cast<float>(maxSurfaceWidth) / width));
        width = maxSurfaceWidth;
    }
    return QSize(width, height);
}

QQmlListProperty<VideoScreen> VideoProvider::screens()
{
    // The list points at screenEntries itself, so QML reads its present contents. With just a
    // count and an access function given, QML cannot change the list.
    return QQmlListProperty<VideoScreen>(
        this, &screenEntries,
        [](QQmlListProperty<VideoScreen>* list) {
            return static_cast<QList<VideoScreen*>*>(list->data)->size();
        },
        [](QQmlListProperty<VideoScreen>* list, int index) {
            // value() gives null for an index past the end, where at() would not check it in a
            // release build.
            return static_cast<QList<VideoScreen*>*>(list->data)->value(index);
        });
}

void VideoProvider::refreshScreens()
{
    screenEntries.clear();
    // Without a GUI application the list stays empty, but the change is still announced.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QList<QScreen*> all = QGuiApplication::screens();
        for (QScreen* screen : all) {
            auto* entry = new VideoScreen(this);
            const QImage picture = grab(screen);
            entry->setScreen(screen);
            entry->setSize(screen->size());
            entry->setScreenshot(picture);
            screenEntries.append(entry);
        }
    }
    Q_EMIT screensChanged();
}

void VideoProvider::setVideoSurface(QAbstractVideoSurface* videoSurface)
{
    // The old surface is stopped because nothing here will reach it after the switch. The new one
    // is not started here; it starts with the next valid frame or the next start of a source.
    if (surface && surface != videoSurface && surface->isActive())
        surface->stop();
    surface = videoSurface;
}

void VideoProvider::setCamera(CameraDevice* camera)
{
    cameraDevice = camera;
}

void VideoProvider::setEnabled(bool on)
{
    // Frames left from an earlier run must not be sent or shown in the next. The blank frame that
    // stopping a source can queue for the peers comes after this clearing, so it stays for them
    // until the provider is enabled again.
    displayQueue.clear();
    sendQueue.clear();
    if (on) {
        switch (currentSource) {
        case Camera:
            startCamera();
            break;
        case Screen:
            startScreenCapture();
            break;
        case Received:
            // Enabling twice must not start a second timer: its id would replace the first, which
            // could then no longer be killed.
            if (displayTimerId < 0)
                displayTimerId = startTimer(displayIntervalMs, Qt::CoarseTimer);
            break;
        default:
            break;
        }
    } else {
        switch (currentSource) {
        case Camera:
            stopCamera();
            break;
        case Screen:
            screenCaptureTimer->stop();
            // An invalid size makes resolutionText() and pixelFormatText() fall back to the
            // camera's values.
            capturedScreenSize = QSize();
            presentScreen(QVideoFrame(QImage()));
            break;
        case Received:
            if (displayTimerId >= 0)
                killTimer(displayTimerId);
            displayTimerId = -1;
            break;
        default:
            break;
        }
    }
    // Set after the source has started or stopped, so that a listener to enabledChanged finds the
    // resolution and format already settled.
    isEnabled = on;
    Q_EMIT enabledChanged();
}

void VideoProvider::setSource(int value)
{
    const bool wasEnabled = isEnabled;
    // Must come before the new value is stored, since setEnabled() decides by currentSource what
    // to stop. A value outside the enum is accepted, and then nothing is started or stopped for
    // it.
    if (wasEnabled)
        setEnabled(false);
    currentSource = value;
    if (wasEnabled)
        setEnabled(true);
    Q_EMIT sourceChanged();
}

void VideoProvider::setQuality(int value)
{
    const bool wasEnabled = isEnabled;
    if (wasEnabled)
        setEnabled(false);
    qualityValue = value;
    if (wasEnabled)
        setEnabled(true);
    Q_EMIT qualityChanged();
}

void VideoProvider::setScreenIndex(int value)
{
    // A running capture looks the index up at each tick, so it moves to the new screen without a
    // restart.
    currentScreen = value;
    Q_EMIT screenIndexChanged();
}

QString VideoProvider::resolutionText() const
{
    if (currentSource == Screen && isEnabled && capturedScreenSize.isValid())
        return sizeText(capturedScreenSize);
    return sizeText(cameraResolution);
}

QString VideoProvider::pixelFormatText() const
{
    if (currentSource == Screen && isEnabled && capturedScreenSize.isValid())
        return CameraChoice::pixelFormatName(QVideoFrame::Format_RGB32);
    return CameraChoice::pixelFormatName(cameraPixelFormat);
}

// The caller must have checked that there is a surface. Comparing the formats first keeps a steady
// stream from restarting the display at each frame.
void VideoProvider::showOn(const QVideoSurfaceFormat& format)
{
    if (surface->isActive() && surface->surfaceFormat() == format)
        return;
    if (surface->isActive())
        surface->stop();
    surface->start(format);
}

// Screen capture

void VideoProvider::startScreenCapture()
{
    // An index outside the list gives null and ends in the log message below.
    VideoScreen* entry = screenEntries.value(currentScreen);
    QScreen* screen = entry ? entry->screen() : nullptr;
    if (screen) {
        // Frames come at the physical size; only the display is prepared smaller.
        capturedScreenSize = QSize(static_cast<int>(screen->size().width() * screen->devicePixelRatio()),
            static_cast<int>(screen->size().height() * screen->devicePixelRatio()));
        if (surface) {
            if (surface->isActive())
                surface->stop();
            negotiated = surface->nearestFormat(QVideoSurfaceFormat(
                screenSurfaceSize(screen->size(), screen->devicePixelRatio()), QVideoFrame::Format_RGB32));
            surface->start(negotiated);
        }
    } else {
        log(QStringLiteral("No screen %1 to capture").arg(currentScreen));
    }
    // Runs even when no screen was found: each tick looks the entry up again, so frames begin once
    // the index names a screen.
    screenCaptureTimer->start(screenCaptureIntervalMs);
}

void VideoProvider::screenCaptureTimerTimeoutHandler()
{
    VideoScreen* entry = screenEntries.value(currentScreen);
    if (!entry || !entry->screen())
        return;
    const QImage picture = grab(entry->screen()).convertToFormat(QImage::Format_RGB32);
    // A failed grab stays null through the conversion. It is skipped, because a null picture would
    // go out as a blank frame.
    if (picture.isNull())
        return;
    presentScreen(QVideoFrame(picture));
}

// The send queue is served before the surface is looked at, so peers get frames even when nothing
// is displayed here.
void VideoProvider::presentScreen(const QVideoFrame& frame)
{
    if (!isPreview) {
        ++framesQueued;
        if (sendQueue.push(frame))
            ++framesDropped;
    }
    if (!surface)
        return;
    // A blank frame has no size or format to start a surface with, so it is presented just to a
    // surface that already runs.
    if (frame.isValid())
        showOn(QVideoSurfaceFormat(frame.size(), frame.pixelFormat()));
    if (surface->isActive())
        surface->present(frame);
}

// The camera

QList<QVideoFrame::PixelFormat> VideoProvider::supportedPixelFormats(QAbstractVideoBuffer::HandleType) const
{
    // Offering the camera its own formats lets this surface accept whatever the camera can
    // deliver.
    return cameraDevice ? cameraDevice->supportedPixelFormats() : QList<QVideoFrame::PixelFormat>();
}

// Recording does not depend on the preview setting or on a display surface. The result is true in
// each case, so the camera is not told of a display that failed.
bool VideoProvider::present(const QVideoFrame& frame)
{
    presentScreen(frame);
    if (isRecording.load(std::memory_order_acquire) && videoRecorder)
        videoRecorder->encode(frame);
    return true;
}

void VideoProvider::startCamera()
{
    if (!cameraDevice)
        return;
    // Has to come before the choices below, because it resets the resolution and pixel format.
    stopCamera();
    CameraDevice* camera = cameraDevice;
    camera->setViewfinder(this);
    // The camera is started twice. This first run serves to read what it supports; it is then
    // unloaded, and the second start uses the settings chosen from those lists.
    camera->start();
    const QList<QSize> resolutions = camera->supportedResolutions();
    const QList<QVideoFrame::PixelFormat> formats = camera->supportedPixelFormats();
    const QList<QCamera::FrameRateRange> ranges = camera->supportedFrameRateRanges();
    camera->unload();

    cameraResolution = CameraChoice::resolution(resolutions);
    log(QStringLiteral("Resolution %1").arg(sizeText(cameraResolution)));
    cameraPixelFormat = CameraChoice::pixelFormat(formats);
    const QCamera::FrameRateRange range = CameraChoice::frameRateRange(ranges);
    framesPerSecond = CameraChoice::framesPerSecond(range);

    if (QScreen* screen = primaryScreen()) {
        // Remembered so that stopCamera() disconnects from this same screen even if another has
        // become the primary one. The rotation is computed at once because the signal reports
        // later changes only.
        rotationScreen = screen;
        calculateRotation(screen->orientation());
        connect(screen, &QScreen::orientationChanged, this, &VideoProvider::calculateRotation,
            Qt::UniqueConnection);
    }

    QCameraViewfinderSettings settings;
    settings.setResolution(cameraResolution);
    settings.setPixelFormat(cameraPixelFormat);
    settings.setMinimumFrameRate(range.minimumFrameRate);
    settings.setMaximumFrameRate(range.maximumFrameRate);
    camera->setViewfinderSettings(settings);
    camera->start();

    if (surface) {
        if (surface->isActive())
            surface->stop();
        negotiated = surface->nearestFormat(QVideoSurfaceFormat(cameraResolution, cameraPixelFormat));
        surface->start(negotiated);
    }
}

void VideoProvider::stopCamera()
{
    if (!cameraDevice)
        return;
    cameraDevice->stop();
    if (rotationScreen)
        disconnect(rotationScreen, &QScreen::orientationChanged, this, &VideoProvider::calculateRotation);
    // The invalid size also makes setRecording() refuse to start while the camera is off.
    cameraResolution = QSize(-1, -1);
    cameraPixelFormat = QVideoFrame::Format_Invalid;
    if (!surface)
        return;
    // Blanks the display (and tells the peers and a recorder), then lets the
    // display surface go once the blank frame is shown.
    present(QVideoFrame(QImage()));
    surfaceStopTimer->start();
}

// A front camera is turned half a circle from a back one: landscape gives 180 for front and 0 for
// back, inverted landscape the reverse. Portrait orientations keep the last rotation.
void VideoProvider::calculateRotation(Qt::ScreenOrientation orientation)
{
    if (!cameraDevice)
        return;
    const bool front = cameraDevice->isFrontFacing();
    if (orientation == Qt::LandscapeOrientation)
        rotationDegrees = front ? 180 : 0;
    else if (orientation == Qt::InvertedLandscapeOrientation)
        rotationDegrees = front ? 0 : 180;
    Q_EMIT rotationChanged();
}

// Received frames

bool VideoProvider::queueDisplayFrame(const QVideoFrame& frame, QVideoFrame* dropped)
{
    return displayQueue.push(frame, dropped);
}

void VideoProvider::timerEvent(QTimerEvent* event)
{
    // Timers with another id belong to the base class.
    if (event->timerId() != displayTimerId) {
        QAbstractVideoSurface::timerEvent(event);
        return;
    }
    if (!surface)
        return;
    // Frames are taken and cleared on this thread alone, and a push never lowers the count, so the
    // queue cannot become empty before take().
    if (!displayQueue.isEmpty()) {
        const QVideoFrame frame = displayQueue.take();
        showOn(QVideoSurfaceFormat(frame.size(), QVideoFrame::Format_RGB32));
        surface->present(frame);
        // Restarts the idle clock. A tick at exactly 1000 ms leaves the display running and one at
        // 1016 ms stops it; before the first received frame the clock is invalid and stops
        // nothing.
        lastFrameShown.start();
    } else if (surface->isActive() && lastFrameShown.isValid() && lastFrameShown.elapsed() > idleStopMs) {
        surface->stop();
    }
}

// Recording

void VideoProvider::setRecording(bool on)
{
    if (on == recording())
        return;
    if (on) {
        if (!videoRecorder) {
            log(QStringLiteral("No recorder to record with"));
            Q_EMIT error(QStringLiteral("Video recording is not available."));
            // The state is still off, but a control in the interface may already show it as on;
            // the signal makes it read the property again.
            Q_EMIT recordingChanged();
            return;
        }
        // Only a running camera gives the recorder a picture size and a rate.
        if (!cameraResolution.isValid() || framesPerSecond <= 0) {
            log(QStringLiteral("Cannot record without a camera picture: resolution %1, %2 frames a second")
                    .arg(sizeText(cameraResolution))
                    .arg(framesPerSecond));
            Q_EMIT error(QStringLiteral("Turn the camera on to record video."));
            Q_EMIT recordingChanged();
            return;
        }
        videoRecorder->start(cameraResolution, framesPerSecond);
        // Set after the recorder has started: with the release here and the acquire in recorder(),
        // a thread that sees the flag also sees a started recorder.
        isRecording.store(true, std::memory_order_release);
    } else {
        // Cleared first: the audio callback stops feeding the recorder before it stops.
        isRecording.store(false, std::memory_order_release);
        videoRecorder->stop();
    }
    Q_EMIT recordingChanged();
}
