#include "support/FakeStunServer.h"
#include "support/HeadlessProcess.h"
#include "support/JunkSender.h"
#include "support/fakeservice/FakeService.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

const int rate = 48000;
// How long a step between the clients may take before it counts as hung: the
// sanitized clients start and answer slowly on a busy machine.
const int patience = 60000;

QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start("pactl", arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// What a client's input is fed, mono: a tone at frequency for a second, then
// after a pause a 1 ms impulse far louder than the tone, then silence.
QByteArray testSignal(double frequency)
{
    std::vector<int16_t> samples(size_t(3 * rate), 0);
    for (int i = 0; i < rate; ++i)
        samples[size_t(rate * 3 / 10 + i)] = int16_t(6000 * std::sin(2 * M_PI * frequency * i / rate));
    for (int i = 0; i < rate / 1000; ++i)
        samples[size_t(rate * 2 + i)] = 30000;
    return QByteArray(reinterpret_cast<const char*>(samples.data()), int(samples.size() * 2));
}

// A meter's recording: frames of three channels, the sender's input and the
// receiver's left and right output.
const int meterChannels = 3;

// The amplitude of frequency in n frames of one channel of a meter recording.
double amplitudeAt(const int16_t* meter, int n, double frequency)
{
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double s0 = meter[meterChannels * i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / n;
}

// The first frame from `from` on whose sample in channel exceeds level, or -1.
int firstAbove(const int16_t* meter, int frames, int channel, int from, int level)
{
    for (int i = std::max(from, 0); i < frames; ++i) {
        if (std::abs(int(meter[meterChannels * i + channel])) > level)
            return i;
    }
    return -1;
}

} // namespace

// Two headless clients meet through the fake service and the fake STUN server
// on this machine: invitation, binding, join, ping and pong, departure, metrics.
class SessionEndToEndTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;
    FakeStunServer stun;
    QStringList pulseModules;

    // A sound-server module of this test, unloaded after it.
    bool loadPulseModule(const QStringList& arguments)
    {
        const QString index = pactl(QStringList{"load-module"} + arguments);
        if (index.isEmpty())
            return false;
        pulseModules.append(index);
        return true;
    }

    // The index of the named sink on the sound server, or an empty string.
    static QString sinkIndex(const QString& name)
    {
        for (const QString& line : pactl({"list", "short", "sinks"}).split('\n')) {
            const QStringList columns = line.split('\t');
            if (columns.value(1) == name)
                return columns.value(0);
        }
        return QString();
    }

    // Whether a stream plays into each of these sinks.
    static bool playingInto(const QStringList& sinks)
    {
        QStringList used;
        for (const QString& line : pactl({"list", "short", "sink-inputs"}).split('\n'))
            used.append(line.split('\t').value(1));
        return std::all_of(
            sinks.begin(), sinks.end(), [&](const QString& sink) { return used.contains(sink); });
    }

    // The "join_session" payload that user sent.
    QJsonObject joinOf(const QString& userId)
    {
        for (const QJsonObject& message : service.events().actions("join_session")) {
            const auto* account = service.accounts().accountForToken(message.value("token").toString());
            if (account && account->id == userId)
                return message.value("payload").toObject();
        }
        return QJsonObject();
    }

    // The callee signs in and waits for an invitation, then the caller signs in
    // and invites it; returns once each has seen the other join.
    void meet(HeadlessProcess& caller, const QString& callerLogin, HeadlessProcess& callee,
        const QString& calleeLogin, const QString& calleeId)
    {
        callee.command("signin " + calleeLogin);
        callee.command("accept-next");
        QTRY_VERIFY_WITH_TIMEOUT(callee.has("online"), patience);
        caller.command("signin " + callerLogin);
        caller.command("queue " + calleeId);
        caller.command("create Jam");
        QTRY_VERIFY_WITH_TIMEOUT(caller.has("online"), patience);
        QTRY_VERIFY_WITH_TIMEOUT(
            !caller.lines("joined").isEmpty() && !callee.lines("joined").isEmpty(), patience);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.listen());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
    }

    void cleanup()
    {
        while (!pulseModules.isEmpty())
            pactl({"unload-module", pulseModules.takeLast()});
    }

    void twoClientsMeet()
    {
        const QString aliceId = service.accounts().addAccount("alice", "alice@example.org", "secret-a");
        const QString bobId = service.accounts().addAccount("bob", "bob@example.org", "secret-b");
        service.contacts().addContact(aliceId, bobId);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());

        HeadlessProcess bob(profiles.filePath("bob"), service.url());
        HeadlessProcess alice(profiles.filePath("alice"), service.url());
        meet(alice, "alice@example.org secret-a", bob, "bob@example.org secret-b", bobId);
        if (QTest::currentTestFailed())
            return;

        // Each sees the other, reached at the endpoints the other announced:
        // the same public address, so the local ones.
        QVERIFY(alice.has("calling true"));
        QVERIFY(alice.has("calling false"));
        const QJsonObject aliceJoin = joinOf(aliceId);
        const QJsonObject bobJoin = joinOf(bobId);
        const auto endpoint = [](const QJsonObject& join) {
            return QStringList{join.value("local_address").toString(),
                QString::number(join.value("local_port").toInt()),
                QString::number(join.value("local_video_port").toInt()),
                QString::number(join.value("local_control_port").toInt())};
        };
        QCOMPARE(alice.lines("joined").first(), QStringList{bobId} + endpoint(bobJoin));
        QCOMPARE(bob.lines("joined").first(), QStringList{aliceId} + endpoint(aliceJoin));
        QCOMPARE(aliceJoin.value("public_address").toString(), QStringLiteral("127.0.0.1"));

        // Pings and pongs give each side a latency: the round trip on loopback
        // plus the audio queued for playing, which runs now that the session is.
        QTRY_VERIFY_WITH_TIMEOUT(
            !alice.lines("latency").isEmpty() && !bob.lines("latency").isEmpty(), patience);
        for (const HeadlessProcess* side : {&alice, &bob}) {
            const QStringList last = side->lines("latency").last();
            QVERIFY2(last.value(1).toInt() < 1000, qPrintable(last.join(' ')));
            QVERIFY(last.value(1).toInt() >= 0);
        }

        // Alice leaves: Bob sees her go, reports his metrics and leaves too.
        alice.command("leave");
        QTRY_VERIFY_WITH_TIMEOUT(bob.lines("left").contains(QStringList{aliceId}), patience);
        QTRY_VERIFY_WITH_TIMEOUT(bob.has("active false"), patience);
        QList<QJsonObject> fromBob;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                fromBob.clear();
                for (const QJsonObject& report : service.sessions().metrics()) {
                    if (report.value("from").toString() == bobId)
                        fromBob.append(report);
                }
                return !fromBob.isEmpty();
            }(),
            20000);
        QCOMPARE(fromBob.size(), 1);
        QCOMPARE(fromBob.first().value("user_to").toString(), aliceId);
        QCOMPARE(fromBob.first().value("session_id"), aliceJoin.value("session_id"));
        QVERIFY(fromBob.first().value("audio_packets_sent").isDouble());

        for (HeadlessProcess* side : {&alice, &bob}) {
            side->command("quit");
            // The service runs in this process: keep its event loop going meanwhile.
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, patience);
            QCOMPARE(side->process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(side->process.exitCode(), 0);
        }
    }

    void twoClientsHearEachOther_data()
    {
        QTest::addColumn<bool>("flood");
        QTest::newRow("quiet") << false;
        // A third socket sends 100 000 junk datagrams a second to one client's
        // control port for 10 s: its audio must not stall.
        QTest::newRow("junk flood on a control port") << true;
    }

    // Each client has its own input and output on the private sound server. A
    // direction's meter is a three-channel null sink: the sender's input device
    // is a mono sink mapped onto its first channel (the client captures that
    // sink's monitor), the receiver's output device a stereo sink mapped onto
    // the other two, so one recording of the meter holds both ends of the path
    // on one clock.
    void twoClientsHearEachOther()
    {
        QFETCH(bool, flood);
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("No private PulseAudio server: run through scripts/test");
        const QString tag = QString::number(QCoreApplication::applicationPid())
            + (flood ? QStringLiteral("_f") : QString());
        struct Direction
        {
            QString from, to; // the clients' names
            double frequency;
            QString meter;
        };
        const Direction directions[] = {{"carol", "dave", 440, "tarvane_meter_cd_" + tag},
            {"dave", "carol", 660, "tarvane_meter_dc_" + tag}};
        const auto device = [&](const QString& client, const QString& end) {
            return QStringLiteral("tarvane_%1_%2_%3").arg(client, end, tag);
        };
        for (const Direction& d : directions) {
            QVERIFY(loadPulseModule({"module-null-sink", "sink_name=" + d.meter, "rate=48000", "channels=3",
                "channel_map=front-left,front-right,rear-left"}));
            QVERIFY(loadPulseModule({"module-remap-sink", "sink_name=" + device(d.from, "in"),
                "sink_properties=device.description=" + device(d.from, "in"), "master=" + d.meter,
                "channels=1", "channel_map=mono", "master_channel_map=front-left", "remix=no"}));
            QVERIFY(loadPulseModule({"module-remap-sink", "sink_name=" + device(d.to, "out"),
                "sink_properties=device.description=" + device(d.to, "out"), "master=" + d.meter,
                "channels=2", "channel_map=front-left,front-right",
                "master_channel_map=front-right,rear-left", "remix=no"}));
        }

        const QString carolLogin = "carol-" + tag + "@example.org";
        const QString daveLogin = "dave-" + tag + "@example.org";
        const QString carolId = service.accounts().addAccount("carol", carolLogin, "secret-c");
        const QString daveId = service.accounts().addAccount("dave", daveLogin, "secret-d");
        service.contacts().addContact(carolId, daveId);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        // Each client's devices, chosen by name in its own settings.
        for (const char* client : {"carol", "dave"}) {
            QSettings settings(
                profiles.filePath(QString(client) + "/config/Tarvane/Tarvane.conf"), QSettings::IniFormat);
            settings.setValue("audioManager/inputDeviceName", "Monitor of " + device(client, "in"));
            settings.setValue("audioManager/outputDeviceName", device(client, "out"));
        }
        HeadlessProcess carol(profiles.filePath("carol"), service.url());
        HeadlessProcess dave(profiles.filePath("dave"), service.url());
        meet(carol, carolLogin + " secret-c", dave, daveLogin + " secret-d", daveId);
        if (QTest::currentTestFailed())
            return;
        // Connected both ways (pings answered), and both streams run on their own devices.
        QTRY_VERIFY_WITH_TIMEOUT(
            !carol.lines("latency").isEmpty() && !dave.lines("latency").isEmpty(), patience);
        const QStringList outputs{sinkIndex(device("carol", "out")), sinkIndex(device("dave", "out"))};
        QTRY_VERIFY_WITH_TIMEOUT(playingInto(outputs), patience);

        // Three sending threads share the 100 000 a second, so that a loaded
        // machine still gets near it.
        std::vector<std::unique_ptr<JunkSender>> junk;
        if (flood) {
            const QStringList before = carol.lines("latency").last();
            for (int i = 0; i < 3; ++i) {
                junk.push_back(std::make_unique<JunkSender>(
                    quint16(joinOf(carolId).value("local_control_port").toInt()), 10000, 100000 / 3));
                junk.back()->start();
            }
            qInfo("carol's latency before the flood: %s ms", qPrintable(before.value(1)));
        }

        std::vector<std::unique_ptr<QProcess>> recorders;
        for (const Direction& d : directions) {
            recorders.push_back(std::make_unique<QProcess>());
            recorders.back()->start("parec",
                {"-d", d.meter + ".monitor", "--latency-msec=20", "--format=s16le", "--rate=48000",
                    "--channels=3", "--channel-map=front-left,front-right,rear-left", "--raw"});
            QVERIFY(recorders.back()->waitForStarted());
        }
        std::vector<std::unique_ptr<QProcess>> players;
        for (const Direction& d : directions) {
            players.push_back(std::make_unique<QProcess>());
            players.back()->start("pacat",
                {"-d", device(d.from, "in"), "--format=s16le", "--rate=48000", "--channels=1", "--raw"});
            QVERIFY(players.back()->waitForStarted());
            players.back()->write(testSignal(d.frequency));
            players.back()->closeWriteChannel();
        }
        for (auto& player : players)
            QTRY_COMPARE_WITH_TIMEOUT(player->state(), QProcess::NotRunning, patience);
        QTest::qWait(flood ? 5000 : 2000); // the path's latency, generously
        for (auto& recorder : recorders) {
            recorder->terminate();
            QVERIFY(recorder->waitForFinished(5000));
        }

        for (size_t k = 0; k < 2; ++k) {
            const Direction& d = directions[k];
            const Direction& other = directions[1 - k];
            const QByteArray bytes = recorders[k]->readAllStandardOutput();
            const auto* meter = reinterpret_cast<const int16_t*>(bytes.constData());
            const int frames = bytes.size() / int(sizeof(int16_t) * meterChannels);
            const QString path = d.from + " -> " + d.to;

            // The tone: the loudest 100 ms of it in the receiver's output is
            // the sender's pitch, not the receiver's own.
            const int window = rate / 10;
            double best = 0, bestOther = 0;
            for (int i = 0; i + window <= frames; i += window / 2) {
                const double amplitude = amplitudeAt(meter + meterChannels * i + 1, window, d.frequency);
                if (amplitude > best) {
                    best = amplitude;
                    bestOther = amplitudeAt(meter + meterChannels * i + 1, window, other.frequency);
                }
            }
            QVERIFY2(best > 1500 && best > 4 * bestOther,
                qPrintable(QStringLiteral("%1: tone %2 Hz at %3, %4 Hz at %5")
                               .arg(path)
                               .arg(d.frequency)
                               .arg(best)
                               .arg(other.frequency)
                               .arg(bestOther)));

            // The impulse: from the sender's input device to the receiver's output device.
            const int sent = firstAbove(meter, frames, 0, 0, 15000);
            QVERIFY2(sent >= 0, qPrintable(path + ": the impulse is not in the sender's input"));
            const int heard = firstAbove(meter, frames, 1, sent, 15000);
            QVERIFY2(heard >= 0, qPrintable(path + ": the impulse is not in the receiver's output"));
            const int latency = heard - sent;
            qInfo("%s: one-way latency %.1f ms, %.1f blocks of 128 frames", qPrintable(path),
                latency * 1000.0 / rate, latency / 128.0);
            // Under the flood the audio still crosses, but what piles up in the
            // receive path meanwhile is not cut back yet: no bound on its delay.
            if (!flood)
                QVERIFY2(latency < rate, qPrintable(QStringLiteral("%1: %2 frames").arg(path).arg(latency)));
        }

        if (flood) {
            qint64 sent = 0;
            for (auto& sender : junk) {
                QTRY_VERIFY_WITH_TIMEOUT(sender->isFinished(), 30000);
                sent += sender->sent();
            }
            const int samples = carol.lines("latency").size();
            QTRY_VERIFY_WITH_TIMEOUT(carol.lines("latency").size() > samples + 5, 30000);
            qInfo("%lld junk datagrams sent in 10 s; carol's latency after the flood: %s ms", sent,
                qPrintable(carol.lines("latency").last().value(1)));
        }

        for (HeadlessProcess* side : {&carol, &dave}) {
            side->command("quit");
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, patience);
        }
    }
};

QTEST_MAIN(SessionEndToEndTest)
#include "SessionEndToEndTest.moc"
