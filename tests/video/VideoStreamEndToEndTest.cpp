#include "support/FakeStunServer.h"
#include "support/HeadlessMeeting.h"
#include "support/fakeservice/FakeService.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

// Two headless clients in a session through the fake service, one sharing the
// screen of the display they run on: the other decodes pictures of that screen's
// size, as H.264 when the service's capability table says the client version
// decodes it and as JPEG when it does not, while their audio goes on flowing.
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
};

QTEST_MAIN(VideoStreamEndToEndTest)
#include "VideoStreamEndToEndTest.moc"
