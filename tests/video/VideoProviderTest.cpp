/*
 * Drives VideoProvider through its public calls and checks what comes out at its ends: the display
 * surface, the queue of frames to send, and the recorder. The surface keeps starts, presents and
 * stops as events with their times, a synthetic camera delivers frames, and FakeRecorder notes the
 * calls it gets. Much of this hangs on timers, so tests wait with signal spies or QTRY macros,
 * which run the event loop. A check placed straight after a call demands that the effect is there
 * when the call returns.
 */
#include "video/VideoProvider.h"

#include "app/Logger.h"
#include "support/RecordingVideoSurface.h"
#include "support/SyntheticCamera.h"
#include "video/VideoRecording.h"
#include "video/VideoScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>
#include <memory>

namespace {

using Event = RecordingVideoSurface::Event;

// The width serves as the frame's identity, so tests can tell which frame was shown, dropped or
// taken. The pixels are never filled in, so nothing may be concluded from them.
QVideoFrame frameOfWidth(int width)
{
    return QVideoFrame(QImage(width, 2, QImage::Format_RGB32));
}

// The formats and the 15 to 30 rate range are the same for every test, which is why the tests
// below expect UYVY and 22 frames a second whatever sizes they offer.
SyntheticCamera::Description cameraOffering(const QList<QSize>& resolutions)
{
    return {QStringLiteral("Test Camera"), resolutions,
        {QVideoFrame::Format_YUV420P, QVideoFrame::Format_UYVY}, {QCamera::FrameRateRange(15, 30)}, false};
}

// Counts the timer events an object receives: which display tick showed a frame.
class TickCounter : public QObject
{
public:
    // A filter runs before the object's own handler, so a frame shown during a tick already sees
    // that tick counted. Returning false passes the event on; with true the provider would never
    // get its timer.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            ++ticks;
        return false;
    }

    int ticks = 0;
};

// What a provider asks of its recorder.
class FakeRecorder : public VideoRecording
{
public:
    // Calls are only noted and frames kept in order, so a test can compare exactly what the
    // provider asked for, including calls that came twice.
    void start(const QSize& size, int fps) override { starts.append({size, fps}); }
    void encode(const QVideoFrame& frame) override { frames.append(frame); }
    void stop() override { ++stops; }

    QList<QPair<QSize, int>> starts;
    QList<QVideoFrame> frames;
    int stops = 0;
};

} // namespace

// One participant's video source and sink against a display surface that keeps
// what was done to it, with a stand-in camera and the test's own screen.
class VideoProviderTest : public QObject
{
    Q_OBJECT

    Logger logger;

private Q_SLOTS:
    // A received frame is shown at the next display tick; a display left without
    // frames for a second is stopped, and the next frame starts it again.
    void displayTickShowsFramesAndStopsWhenIdle()
    {
        VideoProvider provider;
        RecordingVideoSurface surface;
        provider.setVideoSurface(&surface);
        provider.setSource(VideoProvider::Received);
        provider.setEnabled(true);
        QSignalSpy presented(&surface, &RecordingVideoSurface::presented);

        // Taken from the surface's own clock, the one its event times are compared with.
        const qint64 queuedAt = surface.now();
        provider.queueDisplayFrame(frameOfWidth(64));
        QVERIFY(presented.wait(2000));
        const qint64 shownAfter = surface.last(Event::Present)->atMs - queuedAt;
        qInfo("shown %lld ms after it was queued (the tick is 16 ms)", shownAfter);
        QCOMPARE(surface.last(Event::Start)->format.frameSize(), QSize(64, 2));
        QCOMPARE(surface.last(Event::Start)->format.pixelFormat(), QVideoFrame::Format_RGB32);
        QCOMPARE(surface.last(Event::Present)->frame.width(), 64);

        // At most one frame a tick: two frames queued at once are shown by two
        // different ticks (counted, not timed: a late tick can follow closely).
        TickCounter counter;
        // The provider's timer events are delivered to the provider itself, so a filter on it sees
        // the display ticks.
        provider.installEventFilter(&counter);
        QList<int> shownAtTick;
        // The lambda runs inside the presented signal, while the tick that showed the frame is
        // still being handled, so it stores that tick's number.
        const QMetaObject::Connection recordTick = connect(&surface, &RecordingVideoSurface::presented,
            &counter, [&counter, &shownAtTick] { shownAtTick.append(counter.ticks); });
        provider.queueDisplayFrame(frameOfWidth(64));
        provider.queueDisplayFrame(frameOfWidth(64));
        // Three in all: the one frame shown above and the two just queued.
        QTRY_COMPARE_WITH_TIMEOUT(surface.count(Event::Present), 3, 2000);
        disconnect(recordTick);
        provider.removeEventFilter(&counter);
        QCOMPARE(shownAtTick.size(), 2);
        QVERIFY2(shownAtTick.at(1) > shownAtTick.at(0), "two frames were shown by one tick");

        QSignalSpy stopped(&surface, &RecordingVideoSurface::stopped);
        QVERIFY(stopped.wait(5000));
        // The idle time runs from the last frame shown, not from the last one queued, and stopping
        // early would fail here.
        QVERIFY(surface.last(Event::Stop)->atMs - surface.last(Event::Present)->atMs
            >= VideoProvider::idleStopMs);
        QVERIFY(!surface.isActive());

        // A new width shows that the restart takes its format from the frame that caused it and
        // does not reuse the old one.
        provider.queueDisplayFrame(frameOfWidth(32));
        QVERIFY(presented.wait(2000));
        QVERIFY(surface.isActive());
        QCOMPARE(surface.last(Event::Start)->format.frameSize(), QSize(32, 2));

        provider.setEnabled(false);
    }

    // Without a display surface received frames wait, the newest ones only.
    void queuesKeepTheNewestFrames()
    {
        VideoProvider provider;
        int drops = 0;
        // Five frames fit. Widths 1 to 5 fill the queue, and 6, 7 and 8 push out 1, 2 and 3, so
        // the dropped width equals the running count of drops: the oldest goes first.
        for (int width = 1; width <= 8; ++width) {
            QVideoFrame dropped;
            if (provider.queueDisplayFrame(frameOfWidth(width), &dropped)) {
                ++drops;
                QCOMPARE(dropped.width(), drops);
            }
        }
        QCOMPARE(drops, 3);

        // present fills the other queue, the one for sending, which has the same limit: of widths
        // 1 to 8 the frames 4 to 8 are left and come out oldest first.
        for (int width = 1; width <= 8; ++width)
            provider.present(frameOfWidth(width));
        for (int width = 4; width <= 8; ++width) {
            QVERIFY(provider.hasFrames());
            QCOMPARE(provider.takeFrame().width(), width);
        }
        QVERIFY(!provider.hasFrames());
        // Taking from an empty queue gives an invalid frame, so a caller can tell by isValid that
        // there was nothing.
        QVERIFY(!provider.takeFrame().isValid());
    }

    // The camera's settings are chosen from what it offers, handed to it, and its
    // frames are shown and queued for sending; a stop blanks the display.
    void cameraStartAndStop()
    {
        VideoProvider provider;
        RecordingVideoSurface surface;
        provider.setVideoSurface(&surface);
        SyntheticCamera camera(cameraOffering({QSize(1280, 720), QSize(320, 240)}));
        provider.setCamera(&camera);
        QCOMPARE(provider.supportedPixelFormats(),
            (QList<QVideoFrame::PixelFormat>{QVideoFrame::Format_YUV420P, QVideoFrame::Format_UYVY}));
        provider.setEnabled(true);

        // The smaller size is expected although it is listed second, so the choice does not follow
        // the order of the offer.
        QCOMPARE(provider.resolution(), QSize(320, 240));
        QCOMPARE(provider.resolutionText(), QStringLiteral("320x240"));
        QCOMPARE(provider.pixelFormatText(), QStringLiteral("UYUV"));
        // The offered range is 15 to 30, whose middle is 22.5; the provider reports the whole
        // number 22, while the camera itself is given the upper end, 30, as its maximum.
        QCOMPARE(provider.fps(), 22);
        QVERIFY(logger.console().contains(QStringLiteral("VideoProvider - Resolution 320x240")));
        QCOMPARE(camera.viewfinderSettings().resolution(), QSize(320, 240));
        QCOMPARE(camera.viewfinderSettings().pixelFormat(), QVideoFrame::Format_UYVY);
        QCOMPARE(camera.viewfinderSettings().maximumFrameRate(), 30.0);
        QVERIFY(camera.isRunning());
        QCOMPARE(provider.negotiatedFormat().frameSize(), QSize(320, 240));

        QTRY_VERIFY_WITH_TIMEOUT(surface.count(Event::Present) >= 3, 5000);
        QCOMPARE(surface.last(Event::Present)->frame.size(), QSize(320, 240));
        QCOMPARE(surface.last(Event::Present)->frame.pixelFormat(), QVideoFrame::Format_UYVY);
        // The start began with a blank frame, which the audio callback passes over.
        QVideoFrame newest;
        // The whole queue is emptied and the last frame kept, so a blank one at the front does not
        // upset the size check.
        while (provider.hasFrames())
            newest = provider.takeFrame();
        QCOMPARE(newest.size(), QSize(320, 240));

        provider.setEnabled(false);
        QVERIFY(!camera.isRunning());
        QCOMPARE(provider.resolutionText(), QStringLiteral("-1x-1"));
        QCOMPARE(provider.pixelFormatText(), QStringLiteral("Not supported"));
        // The blank frame must have reached the surface by the time setEnabled returns, as no
        // event loop runs in between. The surface itself stops later, so that is waited for.
        QVERIFY(!surface.last(Event::Present)->frame.isValid());
        QTRY_VERIFY_WITH_TIMEOUT(!surface.isActive(), 2000);
    }

    // When none of the offered sizes is acceptable, enabling leaves the camera stopped and the
    // size unset, which reads as -1x-1.
    void cameraFartherThanTheLimit()
    {
        VideoProvider provider;
        SyntheticCamera camera(cameraOffering({QSize(3840, 2160)}));
        provider.setCamera(&camera);
        provider.setEnabled(true);
        QCOMPARE(provider.resolutionText(), QStringLiteral("-1x-1"));
        QVERIFY(!camera.isRunning());
        provider.setEnabled(false);
    }

    // A preview shows the camera's frames but never queues them for sending.
    void previewNeverQueues()
    {
        VideoProvider provider;
        // Set before the start, so that no frame can reach the sending queue first.
        provider.setPreview(true);
        RecordingVideoSurface surface;
        provider.setVideoSurface(&surface);
        SyntheticCamera camera(cameraOffering({QSize(640, 480)}));
        provider.setCamera(&camera);
        provider.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(surface.count(Event::Present) >= 3, 5000);
        QVERIFY(!provider.hasFrames());
        provider.setEnabled(false);
        // The stop must not leave a blank frame in the queue either.
        QVERIFY(!provider.hasFrames());
    }

    // The source changes while running: the old one stops before the new starts.
    void sourceChange()
    {
        VideoProvider provider;
        QSignalSpy sourceChanged(&provider, &VideoProvider::sourceChanged);
        QSignalSpy enabledChanged(&provider, &VideoProvider::enabledChanged);
        // With the provider disabled, a change of source is announced but starts nothing.
        provider.setSource(VideoProvider::Screen);
        QCOMPARE(sourceChanged.count(), 1);
        QCOMPARE(enabledChanged.count(), 0);
        QVERIFY(!provider.enabled());

        SyntheticCamera camera(cameraOffering({QSize(640, 480)}));
        provider.setCamera(&camera);
        provider.setSource(VideoProvider::Camera);
        provider.setEnabled(true);
        QVERIFY(camera.isRunning());
        provider.setSource(VideoProvider::Screen);
        // The camera must be stopped by the time setSource returns, while the provider stays
        // enabled with the new source.
        QVERIFY(!camera.isRunning());
        QVERIFY(provider.enabled());
        // Screen, Camera and Screen again: three real changes, one signal each.
        QCOMPARE(sourceChanged.count(), 3);
        provider.setEnabled(false);
    }

    // Only a running camera gives a recording its picture size and frame rate.
    void recordingNeedsACameraPicture()
    {
        VideoProvider provider;
        FakeRecorder recorder;
        provider.setRecorder(&recorder);
        QSignalSpy recordingChanged(&provider, &VideoProvider::recordingChanged);
        QSignalSpy error(&provider, &VideoProvider::error);

        // No source is running yet, so the recorder must not be started; the refusal shows as one
        // error signal and a log line.
        provider.setRecording(true);
        QVERIFY(recorder.starts.isEmpty());
        QVERIFY(!provider.recording());
        QCOMPARE(error.count(), 1);
        QVERIFY(logger.console().contains(QStringLiteral("VideoProvider - Cannot record")));

        // A screen share gives no picture size either.
        provider.setSource(VideoProvider::Screen);
        provider.setEnabled(true);
        provider.setRecording(true);
        QVERIFY(recorder.starts.isEmpty());
        provider.setEnabled(false);

        RecordingVideoSurface surface;
        provider.setVideoSurface(&surface);
        SyntheticCamera camera(cameraOffering({QSize(640, 480)}));
        provider.setCamera(&camera);
        provider.setSource(VideoProvider::Camera);
        provider.setEnabled(true);
        // Forgets signals from the attempts above, so that the count below belongs to the two
        // calls that follow.
        recordingChanged.clear();
        provider.setRecording(true);
        // The repeated call must change nothing: one signal and one start in the recorder.
        provider.setRecording(true);
        QCOMPARE(recordingChanged.count(), 1);
        QCOMPARE(recorder.starts, (QList<QPair<QSize, int>>{{QSize(640, 480), 22}}));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.frames.size() >= 2, 5000);

        // A camera stop hands the recorder one blank frame.
        const int before = recorder.frames.size();
        // The recording is still on while the camera stops, and no event loop runs after the count
        // was taken, so the one extra frame can only come from the stop.
        provider.setEnabled(false);
        QCOMPARE(recorder.frames.size(), before + 1);
        QVERIFY(!recorder.frames.last().isValid());

        provider.setRecording(false);
        // The provider lets go of the recorder when the recording ends. The recorder lives on the
        // test's stack and is still read here, so the provider must not delete it.
        QCOMPARE(recorder.stops, 1);
        QVERIFY(!provider.recording());
        QVERIFY(!provider.recorder());
    }

    void screenSurfaceSize_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QSize>("surface");
        // Size times ratio gives the physical size, which is scaled down to a width of 1920:
        // 2560x1440 at 1.5 is 3840x2160, halved to 1920x1080.
        QTest::newRow("2560x1440 at 1.5") << QSize(2560, 1440) << 1.5 << QSize(1920, 1080);
        QTest::newRow("3840x2160") << QSize(3840, 2160) << 1.0 << QSize(1920, 1080);
        // Only the width is limited, so a height of 1200 stays.
        QTest::newRow("1920 wide stays") << QSize(1920, 1200) << 1.0 << QSize(1920, 1200);
        QTest::newRow("1280x1024") << QSize(1280, 1024) << 1.0 << QSize(1280, 1024);
        // Physically 2560x2048, scaled by 0.75 to 1920x1536. The same screen at ratio 1 is
        // narrower than the limit and is not enlarged.
        QTest::newRow("1280x1024 at 2") << QSize(1280, 1024) << 2.0 << QSize(1920, 1536);
    }

    void screenSurfaceSize()
    {
        QFETCH(QSize, screen);
        QFETCH(double, ratio);
        QFETCH(QSize, surface);
        QCOMPARE(VideoProvider::screenSurfaceSize(screen, ratio), surface);
    }

    // The test's own display: every screen listed with its picture; a share
    // prepares the display and queues frames of the screen's physical size.
    void screenCapture()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        VideoProvider provider;
        QCOMPARE(provider.screenList().size(), QGuiApplication::screens().size());
        const QSize physical = screen->size() * screen->devicePixelRatio();
        // The listed size is the logical one, while the screenshot has physical pixels; the two
        // differ when the ratio is not 1.
        QCOMPARE(provider.screenList().first()->size(), screen->size());
        QCOMPARE(provider.screenList().first()->screenshot().size(), physical);

        RecordingVideoSurface surface;
        provider.setVideoSurface(&surface);
        provider.setScreenIndex(0);
        provider.setSource(VideoProvider::Screen);
        provider.setEnabled(true);
        // The display is started by setEnabled itself, before any grab, and with the limited size.
        // The frames shown later keep the full physical size, as checked below.
        QCOMPARE(surface.count(Event::Start), 1);
        QCOMPARE(surface.last(Event::Start)->format.frameSize(),
            VideoProvider::screenSurfaceSize(screen->size(), screen->devicePixelRatio()));
        QCOMPARE(
            provider.resolutionText(), QStringLiteral("%1x%2").arg(physical.width()).arg(physical.height()));

        QTRY_VERIFY_WITH_TIMEOUT(surface.count(Event::Present) >= 5, 10000);
        // Both pointers lead into the surface's event list, so no event may be added while they
        // are in use; nothing runs the event loop until they have been printed.
        const Event* fifth = &surface.events.at(surface.events.size() - 1);
        const RecordingVideoSurface::Event* firstShown = nullptr;
        for (const Event& event : surface.events) {
            if (event.kind == Event::Present && !firstShown)
                firstShown = &event;
        }
        // One less than the frames shown, because the time measured spans the gaps between them:
        // five frames make four gaps.
        qInfo("%d grabs in %lld ms", surface.count(Event::Present) - 1, fifth->atMs - firstShown->atMs);
        QCOMPARE(surface.last(Event::Present)->frame.size(), physical);
        QCOMPARE(surface.last(Event::Present)->frame.pixelFormat(), QVideoFrame::Format_RGB32);
        QVERIFY(provider.hasFrames());
        QCOMPARE(provider.takeFrame().size(), physical);

        // A screen index outside the list: the ticks do nothing.
        provider.setScreenIndex(QGuiApplication::screens().size());
        const int presented = surface.count(Event::Present);
        // Runs the event loop long enough for several grabs, so an unchanged count means that the
        // ticks came and showed nothing.
        QTest::qWait(200);
        QCOMPARE(surface.count(Event::Present), presented);

        provider.setEnabled(false);
        QVERIFY(!surface.last(Event::Present)->frame.isValid());
        QCOMPARE(provider.resolutionText(), QStringLiteral("-1x-1"));
    }
};

// The tests need a GUI application, because the screens and the primary screen are asked of
// QGuiApplication.
QTEST_MAIN(VideoProviderTest)
#include "VideoProviderTest.moc"
