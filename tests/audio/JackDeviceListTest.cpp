// The JACK devices as read through the list's own client, on the JACK server
// with the dummy driver that the test script starts (two capture and two
// playback ports, 48 kHz), and on one this test starts and stops itself.
#include "audio/JackDeviceList.h"

#include <QDir>
#include <QProcess>
#include <QtTest>
#include <jack/jack.h>

namespace {

// Another program on the server, with ports of its own.
class OtherProgram
{
public:
    OtherProgram(const char* name, int inputs, int outputs)
        : client(jack_client_open(name, JackNoStartServer, nullptr))
    {
        for (int i = 0; client && i < inputs; ++i)
            jack_port_register(client, qPrintable(QStringLiteral("in_%1").arg(i)), JACK_DEFAULT_AUDIO_TYPE,
                JackPortIsInput, 0);
        for (int i = 0; client && i < outputs; ++i)
            jack_port_register(client, qPrintable(QStringLiteral("out_%1").arg(i)), JACK_DEFAULT_AUDIO_TYPE,
                JackPortIsOutput, 0);
    }
    ~OtherProgram() { close(); }

    void close()
    {
        if (client)
            jack_client_close(client);
        client = nullptr;
    }

    jack_client_t* client;
};

bool serverAnswers()
{
    jack_client_t* client = jack_client_open("tarvane-ping", JackNoStartServer, nullptr);
    if (client)
        jack_client_close(client);
    return client != nullptr;
}

} // namespace

class JackDeviceListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("JACK_DEFAULT_SERVER"))
            QSKIP("No private JACK server: run through scripts/test");
    }

    void describesTheServersDevice()
    {
        JackDeviceList list;
        QCOMPARE(list.count(), 1u);
        const RtAudio::DeviceInfo info = list.info(0);
        QCOMPARE(QString::fromStdString(info.name), QStringLiteral("system"));
        QVERIFY(info.probed);
        QCOMPARE(info.inputChannels, 2u);
        QCOMPARE(info.outputChannels, 2u);
        QCOMPARE(info.duplexChannels, 2u);
        QCOMPARE(info.sampleRates, std::vector<unsigned int>{48000});
        QCOMPARE(info.preferredSampleRate, 48000u);
        QVERIFY(info.isDefaultInput);
        QVERIFY(info.isDefaultOutput);
        QVERIFY_EXCEPTION_THROWN(list.info(1), RtAudioError);
    }

    // The stream is opened by index through the audio library, which numbers
    // the devices afresh: the list must number and describe them as it does.
    void agreesWithTheAudioLibrary()
    {
        OtherProgram speaker("tarvane_speaker", 2, 0);
        OtherProgram microphone("tarvane_microphone", 0, 1);
        QVERIFY(speaker.client && microphone.client);
        JackDeviceList list;
        RtAudio library(RtAudio::UNIX_JACK);
        library.showWarnings(false);
        QCOMPARE(list.count(), 3u);
        QCOMPARE(list.count(), library.getDeviceCount());
        for (unsigned int i = 0; i < list.count(); ++i) {
            const RtAudio::DeviceInfo ours = list.info(i);
            const RtAudio::DeviceInfo theirs = library.getDeviceInfo(i);
            QCOMPARE(ours.name, theirs.name);
            QCOMPARE(ours.inputChannels, theirs.inputChannels);
            QCOMPARE(ours.outputChannels, theirs.outputChannels);
            QCOMPARE(ours.isDefaultInput, theirs.isDefaultInput);
            QCOMPARE(ours.isDefaultOutput, theirs.isDefaultOutput);
        }
        QCOMPARE(QString::fromStdString(list.info(1).name), QStringLiteral("tarvane_speaker"));
        QCOMPARE(list.info(1).outputChannels, 2u);
        QCOMPARE(list.info(2).inputChannels, 1u);

        microphone.close();
        QCOMPARE(list.count(), 2u);
    }

    // A server that goes away empties the list without a wait; one that
    // comes back is found again.
    void followsTheServerAwayAndBack()
    {
        const QByteArray shared = qgetenv("JACK_DEFAULT_SERVER");
        const QString name = QStringLiteral("tarvane-list-%1").arg(QCoreApplication::applicationPid());
        qputenv("JACK_DEFAULT_SERVER", name.toUtf8());
        auto restore = qScopeGuard([&] { qputenv("JACK_DEFAULT_SERVER", shared); });
        // A client whose server went away under it leaves its semaphore in
        // /dev/shm; this server's name is ours alone, so its leftovers are too.
        auto removeLeftovers = qScopeGuard([&] {
            QDir shm(QStringLiteral("/dev/shm"));
            const QString pattern = QStringLiteral("jack_sem.*_%1_*").arg(name);
            for (const QString& file : shm.entryList({pattern}, QDir::Files | QDir::System))
                shm.remove(file);
        });

        JackDeviceList list;
        QCOMPARE(list.count(), 0u); // not there yet

        // A server stopped any other way than by SIGTERM keeps its place in
        // JACK's machine-wide table of servers, which holds only eight.
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        auto stopServer = [&] {
            if (server.state() == QProcess::NotRunning)
                return true;
            server.terminate();
            return server.waitForFinished(30000);
        };
        auto stopAtTheEnd = qScopeGuard([&] {
            if (!stopServer()) {
                server.kill();
                server.waitForFinished();
            }
        });
        auto startServer = [&] {
            server.start(QStringLiteral("jackd"),
                {QStringLiteral("-n"), name, QStringLiteral("-d"), QStringLiteral("dummy"),
                    QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-p"),
                    QStringLiteral("128"), QStringLiteral("-C"), QStringLiteral("1"), QStringLiteral("-P"),
                    QStringLiteral("1")});
            QDeadlineTimer deadline(30000);
            while (!serverAnswers() && server.state() != QProcess::NotRunning && !deadline.hasExpired())
                server.waitForReadyRead(100);
            if (serverAnswers())
                return true;
            qWarning("jackd did not start: %s", server.readAll().constData());
            return false;
        };

        QVERIFY(startServer());
        QCOMPARE(list.count(), 1u);
        QCOMPARE(list.info(0).inputChannels, 1u);

        QVERIFY(stopServer());
        QTRY_COMPARE_WITH_TIMEOUT(list.count(), 0u, 30000);
        QVERIFY_EXCEPTION_THROWN(list.info(0), RtAudioError);

        QVERIFY(startServer());
        QTRY_COMPARE_WITH_TIMEOUT(list.count(), 1u, 30000);
    }
};

QTEST_GUILESS_MAIN(JackDeviceListTest)
#include "JackDeviceListTest.moc"
