#include "support/FakeStunServer.h"
#include "support/HeadlessMeeting.h"
#include "support/JunkSender.h"
#include "support/fakeservice/FakeService.h"
#include "video/VideoChunkHeader.h"
#include "video/VideoDatagram.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <vector>

// Two headless clients in a session through the fake service, one sharing the
// screen of the display they run on: the other decodes pictures of that screen's
// size, as H.264 when the service's capability table says the client version
// decodes it and as JPEG when it does not, while their audio goes on flowing;
// and a flood of broken pictures from a participant's video endpoint, which
// grows neither the receiver's memory nor its log.
class VideoStreamEndToEndTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;
    FakeStunServer stun;

    // The audio packets that from reported to have received in its session.
    int audioPacketsReceived(const QString& from)
    {
        for (const QJsonObject& report : service.sessions().metrics()) {
            if (report.value("from").toString() == from)
                return report.value("audio_packets_received").toInt();
        }
        return -1;
    }

    // A process's resident memory in bytes, from /proc; -1 when it cannot be read.
    static qint64 residentBytes(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
        return -1;
    }

    // One-chunk pictures of the kind that do not decode: a JPEG start followed
    // by junk, or an H.264 start code and a slice header followed by junk.
    static std::vector<QByteArray> junkPictures(qint32 kind)
    {
        QRandomGenerator random(kind);
        std::vector<QByteArray> datagrams;
        for (int i = 0; i < 16; ++i) {
            QByteArray picture(VideoDatagram::payloadCapacity, '\0');
            for (char& byte : picture)
                byte = char(random.bounded(256));
            const QByteArray start = kind == VideoChunkHeader::jpeg ? QByteArray("\xff\xd8\xff\xdb", 4)
                                                                    : QByteArray("\x00\x00\x00\x01\x65", 5);
            picture.replace(0, start.size(), start);
            QByteArray datagram(VideoDatagram::size, '\0');
            VideoDatagram::writeChunk(datagram.data(), picture, 0, kind);
            datagrams.push_back(datagram);
        }
        return datagrams;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.listen());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
    }

    void sharedScreenReachesThePeer_data()
    {
        QTest::addColumn<QJsonArray>("capabilities");
        QTest::addColumn<QString>("coding");
        QTest::newRow("H.264") << QJsonArray{2, 4} << "h264";
        QTest::newRow("JPEG") << QJsonArray{4} << "jpeg";
    }

    void sharedScreenReachesThePeer()
    {
        QFETCH(QJsonArray, capabilities);
        QFETCH(QString, coding);
        // Frames and datagrams move between the queues and the sockets in the
        // audio callback: without a sound server no video travels.
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("No private PulseAudio server: run through scripts/test");
        service.clientInfo().setCapabilities(QJsonObject{{"3.9.0", capabilities}});
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove('.');
        const QString senderId
            = service.accounts().addAccount("erin" + tag, "erin" + tag + "@example.org", "e");
        const QString viewerId
            = service.accounts().addAccount("finn" + tag, "finn" + tag + "@example.org", "f");
        service.contacts().addContact(senderId, viewerId);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());

        HeadlessProcess viewer(profiles.filePath("viewer"), service.url());
        HeadlessProcess sender(profiles.filePath("sender"), service.url());
        QVERIFY(
            meet(sender, "erin" + tag + "@example.org e", viewer, "finn" + tag + "@example.org f", viewerId));
        if (QTest::currentTestFailed())
            return;
        sender.command("share-screen on");

        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const QSize screenSize = screen->size() * screen->devicePixelRatio();
        const QString size = QStringLiteral("%1x%2").arg(screenSize.width()).arg(screenSize.height());
        // Past the first picture: pictures keep coming.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<QStringList> lines = viewer.lines("video-received");
                return !lines.isEmpty() && lines.last().value(2).toInt() > 30;
            }(),
            60000);
        for (const QStringList& line : viewer.lines("video-received"))
            QCOMPARE(line, (QStringList{senderId, size, line.value(2), coding}));
        QVERIFY(sender.lines("video-received").isEmpty()); // the viewer shares nothing

        // The audio went on meanwhile: each side's report after the session counts
        // the other's audio packets.
        sender.command("leave");
        QTRY_VERIFY_WITH_TIMEOUT(
            audioPacketsReceived(viewerId) >= 0 && audioPacketsReceived(senderId) >= 0, 60000);
        QVERIFY(audioPacketsReceived(viewerId) > 0);
        QVERIFY(audioPacketsReceived(senderId) > 0);

        for (HeadlessProcess* side : {&sender, &viewer}) {
            side->command("quit");
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, 60000);
            QCOMPARE(side->process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(side->process.exitCode(), 0);
        }
    }

    // A participant's own video endpoint floods the viewer with pictures that do
    // not decode for 30 s. Each failure is logged once with a count a second, so
    // neither the viewer's memory nor its log grows with the flood, nothing of
    // it reaches standard error line by line, and the audio goes on crossing.
    void undecodablePicturesGrowNeitherMemoryNorLog_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("JPEG") << int(VideoChunkHeader::jpeg);
        QTest::newRow("H.264") << int(VideoChunkHeader::h264);
    }

    void undecodablePicturesGrowNeitherMemoryNorLog()
    {
        QFETCH(int, kind);
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("No private PulseAudio server: run through scripts/test");
        constexpr int floodMs = 30000;
        constexpr int picturesPerSecond = 5000;
        service.clientInfo().setCapabilities(QJsonObject{{"3.9.0", QJsonArray{2, 4}}});
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove('.');
        const QString peerId
            = service.accounts().addAccount("gale" + tag, "gale" + tag + "@example.org", "g");
        const QString viewerId
            = service.accounts().addAccount("hana" + tag, "hana" + tag + "@example.org", "h");
        service.contacts().addContact(peerId, viewerId);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());

        // A sanitized client holds what it frees in a quarantine of 256 MB, which
        // its resident memory would count: these keep 1 MB of it.
        const QByteArray sanitizerOptions = qgetenv("ASAN_OPTIONS");
        qputenv(
            "ASAN_OPTIONS", sanitizerOptions + ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64");
        HeadlessProcess viewer(profiles.filePath("viewer"), service.url());
        HeadlessProcess peer(profiles.filePath("peer"), service.url());
        if (sanitizerOptions.isNull())
            qunsetenv("ASAN_OPTIONS");
        else
            qputenv("ASAN_OPTIONS", sanitizerOptions);
        QVERIFY(
            meet(peer, "gale" + tag + "@example.org g", viewer, "hana" + tag + "@example.org h", viewerId));
        if (QTest::currentTestFailed())
            return;
        QElapsedTimer session;
        session.start();
        // The viewer's endpoint of the peer ("joined ID ADDRESS AUDIO VIDEO CONTROL").
        const QStringList joined = viewer.lines("joined").value(0);
        QCOMPARE(joined.value(0), peerId);
        bool isIpv4 = false;
        const quint32 peerAddress = QHostAddress(joined.value(1)).toIPv4Address(&isIpv4);
        QVERIFY2(isIpv4, qPrintable(joined.join(' ')));
        const quint16 peerVideoPort = quint16(joined.value(3).toUInt());
        const quint16 viewerVideoPort = quint16(service.joinOf(viewerId).value("local_video_port").toInt());
        QVERIFY(peerVideoPort != 0 && viewerVideoPort != 0);
        // Settled: pings answered both ways.
        QTRY_VERIFY_WITH_TIMEOUT(
            !viewer.lines("latency").isEmpty() && !peer.lines("latency").isEmpty(), headlessPatience);

        // A second of the same junk first: the viewer sets up its decoder and
        // says the pictures do not decode (what a peer's first picture costs is
        // not what the flood is measured for).
        const qint64 pid = viewer.process.processId();
        const QString logPath = profiles.filePath("viewer/client.log");
        const QString failure = QStringLiteral("(from participant %1)").arg(peerId);
        {
            JunkSender first(viewerVideoPort, 1000, picturesPerSecond);
            first.spoof(peerAddress, peerVideoPort, junkPictures(kind));
            first.start();
            QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), headlessPatience);
            QVERIFY2(
                first.sent() > 0, "No junk was sent: spoofing the peer's endpoint needs a raw socket (root)");
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QFile log(logPath);
                return log.open(QIODevice::ReadOnly) && QString::fromUtf8(log.readAll()).contains(failure);
            }(),
            headlessPatience);
        QTest::qWait(2000);
        const qint64 memoryBefore = residentBytes(pid);
        const qint64 logBefore = QFileInfo(logPath).size();
        const int errorsBefore = viewer.errors.size();
        QVERIFY(memoryBefore > 0);

        JunkSender junk(viewerVideoPort, floodMs, picturesPerSecond);
        junk.spoof(peerAddress, peerVideoPort, junkPictures(kind));
        junk.start();
        // Resident memory every 5 s of the flood.
        QStringList memoryDuring;
        QElapsedTimer flooding;
        flooding.start();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (flooding.elapsed() >= 5000 * (memoryDuring.size() + 1))
                    memoryDuring.append(QString::number(residentBytes(pid) / 1e6, 'f', 1));
                return junk.isFinished();
            }(),
            floodMs + headlessPatience);
        // What was queued is decoded and the last counts are written (the log's
        // tick is once a second).
        QTest::qWait(3000);
        const qint64 memoryAfter = residentBytes(pid);
        const qint64 logGrowth = QFileInfo(logPath).size() - logBefore;
        const int errorGrowth = viewer.errors.size() - errorsBefore;
        qInfo("%lld junk pictures in %d s: resident memory %.1f MB before, every 5 s %s MB, %.1f MB after; "
              "client.log grew by %lld bytes, standard error by %d",
            junk.sent(), floodMs / 1000, memoryBefore / 1e6, qPrintable(memoryDuring.join(' ')),
            memoryAfter / 1e6, logGrowth, errorGrowth);

        // The viewer saw the failures and said so, with counts.
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(log.readAll());
        QVERIFY2(written.contains(QRegularExpression(QRegularExpression::escape(failure)
                     + QStringLiteral(" \\(\\d+ times in the last \\d+ ms\\)"))),
            qPrintable(written.right(2000)));
        QVERIFY2(memoryAfter - memoryBefore < 20 * 1000 * 1000,
            qPrintable(QStringLiteral("%1 -> %2 bytes").arg(memoryBefore).arg(memoryAfter)));
        QVERIFY2(logGrowth < 1000 * 1000, qPrintable(QString::number(logGrowth)));
        QVERIFY2(errorGrowth < 64 * 1024, qPrintable(QString::fromUtf8(viewer.errors.right(2000))));

        // The audio went on crossing: the viewer's report counts at least half
        // of what the peer sent over the whole session (375 blocks a second).
        viewer.command("leave");
        QTRY_VERIFY_WITH_TIMEOUT(audioPacketsReceived(viewerId) >= 0, 60000);
        const double sessionSeconds = session.elapsed() / 1000.0;
        qInfo("The viewer received %d audio blocks in a session of %.1f s", audioPacketsReceived(viewerId),
            sessionSeconds);
        QVERIFY(audioPacketsReceived(viewerId) > 375 * sessionSeconds / 2);

        for (HeadlessProcess* side : {&peer, &viewer}) {
            side->command("quit");
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, 60000);
            QCOMPARE(side->process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(side->process.exitCode(), 0);
        }
    }
};

QTEST_MAIN(VideoStreamEndToEndTest)
#include "VideoStreamEndToEndTest.moc"
