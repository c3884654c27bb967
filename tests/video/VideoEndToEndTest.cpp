#include "support/FakeStunServer.h"
#include "support/HeadlessMeeting.h"
#include "support/fakeservice/FakeService.h"
#include "video/VideoProvider.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

namespace {
// The screen grab's interval.
constexpr double screenGrabIntervalMs = 30;
} // namespace

// Two headless clients in a session on this machine, one sharing its (virtual)
// screen, the other a stand-in camera: the local video's facts go out in the
// join, and its frames reach the queue of the peer's video sender.
class VideoEndToEndTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;
    FakeStunServer stun;

    // What side's next "video-frames" says after the commands given: how many
    // frames its local video queued, how many of those fell out of its full queue
    // (when the audio callback that takes them lagged), how many went to peer's
    // queue, and when.
    struct Frames
    {
        qint64 queued = -1;
        qint64 dropped = -1;
        qint64 toPeer = -1;
        qint64 atMs = -1;

        // Frames queued since before that neither went to the peer nor were
        // dropped; at most a full queue either way (what waited at either end).
        qint64 unaccountedSince(const Frames& before) const
        {
            return std::abs((queued - before.queued) - (toPeer - before.toPeer) - (dropped - before.dropped));
        }
    };

    static Frames framesAfter(HeadlessProcess& side, const QString& peer, const QStringList& commands)
    {
        const int seen = side.lines("video-frames").size();
        for (const QString& command : commands)
            side.command(command);
        side.command("video-frames");
        Frames frames;
        if (!QTest::qWaitFor([&] { return side.lines("video-frames").size() >= seen + 2; }, 20000))
            return frames;
        const QList<QStringList> lines = side.lines("video-frames").mid(seen, 2);
        if (lines.at(0).value(0) != QLatin1String("self") || lines.at(1).value(0) != peer)
            return frames;
        frames.queued = lines.at(0).value(1).toLongLong();
        frames.dropped = lines.at(0).value(3).toLongLong();
        frames.toPeer = lines.at(1).value(1).toLongLong();
        frames.atMs = lines.at(1).value(2).toLongLong();
        return frames;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.listen());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
    }

    void screenAndCameraReachThePeersQueues()
    {
        const QString aliceId = service.accounts().addAccount("alice", "alice@example.org", "secret-a");
        const QString bobId = service.accounts().addAccount("bob", "bob@example.org", "secret-b");
        service.contacts().addContact(aliceId, bobId);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());

        HeadlessProcess bob(profiles.filePath("bob"), service.url(), {"--cameras", "synthetic"});
        HeadlessProcess alice(profiles.filePath("alice"), service.url());
        bob.command("signin bob@example.org secret-b");
        bob.command("accept-next");
        QTRY_VERIFY_WITH_TIMEOUT(bob.has("online"), headlessPatience);
        alice.command("signin alice@example.org secret-a");
        alice.command("queue " + bobId);
        alice.command("create Jam");
        // Before the binding ends, so that the join tells of the shared screen.
        alice.command("share-screen on");
        QTRY_VERIFY_WITH_TIMEOUT(alice.has("video true"), headlessPatience);
        QTRY_VERIFY_WITH_TIMEOUT(
            !alice.lines("joined").isEmpty() && !bob.lines("joined").isEmpty(), headlessPatience);

        QScreen* screen = QGuiApplication::primaryScreen();
        const QSize physical = screen->size() * screen->devicePixelRatio();
        const QJsonObject aliceJoin = service.joinOf(aliceId);
        QCOMPARE(aliceJoin.value("video_camera_frame_resolution").toString(),
            QStringLiteral("%1x%2").arg(physical.width()).arg(physical.height()));
        QCOMPARE(aliceJoin.value("video_camera_pixel_format").toString(), QStringLiteral("Not supported"));
        QCOMPARE(bob.has("video true"), false);
        const QJsonObject bobJoin = service.joinOf(bobId);
        QCOMPARE(bobJoin.value("video_camera_frame_resolution").toString(), QStringLiteral("-1x-1"));

        // Every grab (one each 30 ms at most, slower when the machine is) goes to
        // Bob's queue once, or is counted as dropped when the audio callback lags
        // (a few frames may be on their way).
        // Counted from once the peer is connected: frames taken before are retired unsent.
        Frames first;
        QTRY_VERIFY_WITH_TIMEOUT((first = framesAfter(alice, bobId, {"sleep 100"})).toPeer > 0, 30000);
        const Frames second = framesAfter(alice, bobId, {"sleep 3000"});
        QVERIFY(first.queued >= 0 && second.queued >= 0);
        const double seconds = double(second.atMs - first.atMs) / 1000;
        const double grabbed = double(second.queued - first.queued) / seconds;
        const double moved = double(second.toPeer - first.toPeer) / seconds;
        qInfo("screen grabs: %.1f a second; frames to the peer's queue: %.1f a second", grabbed, moved);
        QVERIFY(second.toPeer > first.toPeer);
        QVERIFY2(grabbed <= 1000.0 / screenGrabIntervalMs * 1.25, qPrintable(QString::number(grabbed)));
        const qint64 unaccounted = second.unaccountedSince(first);
        QVERIFY2(unaccounted <= VideoProvider::maxQueuedFrames,
            qPrintable(QStringLiteral("%1 grabbed, %2 moved, %3 dropped")
                           .arg(second.queued - first.queued)
                           .arg(second.toPeer - first.toPeer)
                           .arg(second.dropped - first.dropped)));

        // Off: no more frames.
        alice.command("share-screen off");
        QTRY_VERIFY_WITH_TIMEOUT(alice.has("video false"), 20000);
        const Frames stopped = framesAfter(alice, bobId, {"sleep 200"});
        const Frames later = framesAfter(alice, bobId, {"sleep 500"});
        QCOMPARE(later.toPeer, stopped.toPeer);

        // Bob's stand-in camera: its frames go to Alice's queue the same way.
        const Frames cameraFirst = framesAfter(bob, aliceId, {"camera Synthetic Wide Camera"});
        QTRY_VERIFY_WITH_TIMEOUT(bob.has("video true"), 20000);
        const Frames cameraSecond = framesAfter(bob, aliceId, {"sleep 2000"});
        QVERIFY(cameraSecond.toPeer > cameraFirst.toPeer);
        const qint64 cameraUnaccounted = cameraSecond.unaccountedSince(cameraFirst);
        QVERIFY2(cameraUnaccounted <= VideoProvider::maxQueuedFrames,
            qPrintable(QString::number(cameraUnaccounted)));
        bob.command("camera none");
        QTRY_VERIFY_WITH_TIMEOUT(bob.has("video false"), 20000);

        alice.command("leave");
        QTRY_VERIFY_WITH_TIMEOUT(bob.has("active false"), 20000);
        for (HeadlessProcess* side : {&alice, &bob}) {
            side->command("quit");
            // The service runs in this process: keep its event loop going meanwhile.
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, 20000);
            QCOMPARE(side->process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(side->process.exitCode(), 0);
        }
    }
};

QTEST_MAIN(VideoEndToEndTest)
#include "VideoEndToEndTest.moc"
