/*
 * Runs one test on a private Xvfb server with a single 2560x1600 screen, sharing that screen
 * through a VideoProvider into a surface that records what it is given. main starts the server and
 * points DISPLAY at it before QApplication is built, because Qt picks its platform and display at
 * construction. The server's process id is the state that starting and stopping share.
 */
#include "app/Logger.h"
#include "support/RecordingVideoSurface.h"
#include "video/VideoProvider.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QSize wideScreen(2560, 1600);

// An X server of this test alone, with one screen wider than a shared screen's
// display may be; its display number, or -1. Ended by stopDisplay.
pid_t displayServer = -1;

int startDisplay()
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const std::string fd = std::to_string(fds[1]);
    const std::string size
        = std::to_string(wideScreen.width()) + "x" + std::to_string(wideScreen.height()) + "x24";
    displayServer = fork();
    if (displayServer == 0) {
        close(fds[0]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp",
            static_cast<char*>(nullptr));
        // Reached only when exec fails. Leaving closes the child's write end, so the parent reads
        // end of file, number stays empty and the result is -1. _exit skips the exit handlers
        // inherited from the parent.
        _exit(127);
    }
    // With this copy left open, read would not see end of file after Xvfb dies, and poll would
    // wait out its 30 s.
    close(fds[1]);
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    char c = 0;
    while (displayServer > 0 && poll(&readable, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    return number.empty() ? -1 : std::stoi(number);
}

void stopDisplay()
{
    // kill with -1 would signal every process this user may signal, and with 0 the whole process
    // group.
    if (displayServer <= 0)
        return;
    kill(displayServer, SIGTERM);
    waitpid(displayServer, nullptr, 0);
    displayServer = -1;
}

} // namespace

// Sharing a screen wider than 1920 pixels: the display is prepared at most 1920
// wide, the frames keep the screen's physical size.
class VideoScreenCaptureTest : public QObject
{
    Q_OBJECT

    Logger logger;

private Q_SLOTS:
    void wideScreenShare()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        QCOMPARE(screen->size() * screen->devicePixelRatio(), wideScreen);

        VideoProvider provider;
        RecordingVideoSurface surface;
        provider.setVideoSurface(&surface);
        provider.setScreenIndex(0);
        provider.setSource(VideoProvider::Screen);
        provider.setEnabled(true);
        QCOMPARE(surface.count(RecordingVideoSurface::Event::Start), 1);
        // 2560x1600 scaled by 1920 / 2560 = 0.75 gives 1920x1200.
        QCOMPARE(surface.last(RecordingVideoSurface::Event::Start)->format.frameSize(), QSize(1920, 1200));
        QCOMPARE(provider.resolutionText(), QStringLiteral("2560x1600"));

        QTRY_VERIFY_WITH_TIMEOUT(surface.count(RecordingVideoSurface::Event::Present) >= 2, 20000);
        QCOMPARE(surface.last(RecordingVideoSurface::Event::Present)->frame.size(), wideScreen);
        QVERIFY(provider.hasFrames());
        QCOMPARE(provider.takeFrame().size(), wideScreen);
        provider.setEnabled(false);
    }
};

int main(int argc, char* argv[])
{
    const int display = startDisplay();
    if (display < 0) {
        std::fputs("VideoScreenCaptureTest: could not start Xvfb\n", stderr);
        // Xvfb may be running even though it reported no number in time.
        stopDisplay();
        return 1;
    }
    qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    int status = 0;
    {
        // The block destroys the application before stopDisplay takes its X server away.
        QApplication app(argc, argv);
        VideoScreenCaptureTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    stopDisplay();
    return status;
}

#include "VideoScreenCaptureTest.moc"
