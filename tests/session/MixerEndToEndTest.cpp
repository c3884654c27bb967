#include "support/FakeStunServer.h"
#include "support/HeadlessMeeting.h"
#include "support/PulseModules.h"
#include "support/Tones.h"
#include "support/fakeservice/FakeService.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <vector>

namespace {

const int rate = 48000;
const int patience = headlessPatience;
const double frequency = 440;
// The tone's amplitude, which a gain of 1 plays unchanged; it arrives far
// above loud, and a silenced one far below silent.
const int toneAmplitude = 6000;
const double loud = 1000;
const double silent = 50;

// The amplitude of the tone in the strongest 100 ms of one channel of
// interleaved 16-bit stereo: a gap in the output (a late block under load)
// does not lower it.
double amplitude(const QByteArray& stereo, int channel)
{
    const auto* samples = reinterpret_cast<const int16_t*>(stereo.constData());
    std::vector<int16_t> one(size_t(stereo.size() / 4));
    for (size_t i = 0; i < one.size(); ++i)
        one[i] = samples[2 * i + size_t(channel)];
    return Tones::strongest(one, frequency, frequency).first;
}

} // namespace

// Two headless clients in a session on the private sound server, each with
// its own input and output: a tone goes into Carol's input, and the mixer
// commands of either client (mute, gain, route, monitor) change what each
// output plays, as the session page's tracks do.
class MixerEndToEndTest : public QObject
{
    Q_OBJECT

    FakeService service;
    FakeStunServer stun;
    PulseModules pulseModules;
    QString tag = QString::number(QCoreApplication::applicationPid());

    QString device(const QString& client, const QString& end) const
    {
        return QStringLiteral("tarvane_mix_%1_%2_%3").arg(client, end, tag);
    }

    // Most of a second of what a client's output plays, stereo.
    QByteArray listen(const QString& client)
    {
        QProcess recorder;
        recorder.start(QStringLiteral("parec"),
            {QStringLiteral("-d"), device(client, QStringLiteral("out")) + ".monitor",
                QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                QStringLiteral("--channels=2"), QStringLiteral("--raw")});
        if (!recorder.waitForStarted(10000))
            return QByteArray();
        QByteArray heard;
        const int wanted = rate * 3 / 4 * 4;
        const bool enough = QTest::qWaitFor(
            [&] {
                heard += recorder.readAllStandardOutput();
                return heard.size() >= wanted;
            },
            20000);
        recorder.kill();
        recorder.waitForFinished(5000);
        return enough ? heard.left(wanted) : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("No private PulseAudio server: run through scripts/test");
        QVERIFY(service.listen());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
        for (const char* client : {"carol", "dave"}) {
            QVERIFY(pulseModules.loadNullSink(device(client, QStringLiteral("in")), 1));
            QVERIFY(pulseModules.loadNullSink(device(client, QStringLiteral("out")), 2));
        }
    }

    void mixerCommandsChangeTheOutputs()
    {
        const QString carolId = service.accounts().addAccount("carol", "carol@example.org", "secret-c");
        const QString daveId = service.accounts().addAccount("dave", "dave@example.org", "secret-d");
        service.contacts().addContact(carolId, daveId);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        for (const char* client : {"carol", "dave"}) {
            QSettings settings(
                profiles.filePath(QString(client) + "/config/Tarvane/Tarvane.conf"), QSettings::IniFormat);
            settings.setValue("audioManager/inputDeviceName", "Monitor of " + device(client, "in"));
            settings.setValue("audioManager/outputDeviceName", device(client, "out"));
        }
        QProcess player;
        player.start(QStringLiteral("pacat"),
            {QStringLiteral("-d"), device("carol", "in"), QStringLiteral("--format=s16le"),
                QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), QStringLiteral("--raw")});
        QVERIFY(player.waitForStarted(10000));
        player.write(Tones::bytes(Tones::sine(frequency, 240, toneAmplitude)));
        const auto stopPlayer = qScopeGuard([&] {
            player.kill();
            player.waitForFinished(5000);
        });

        HeadlessProcess carol(profiles.filePath("carol"), service.url());
        HeadlessProcess dave(profiles.filePath("dave"), service.url());
        QVERIFY(meet(carol, "carol@example.org secret-c", dave, "dave@example.org secret-d", daveId));
        QTRY_VERIFY_WITH_TIMEOUT(
            !carol.lines("latency").isEmpty() && !dave.lines("latency").isEmpty(), patience);

        // Each step: who gives which command, then whose output should play
        // the tone how loud in its left and right channel: "full" (the tone's
        // own amplitude), "half" of it, "loud" (clearly there) or "silent".
        struct Step
        {
            HeadlessProcess* client;
            QString command;
            QString output;
            QString left;
            QString right;
        };
        const QList<Step> steps{
            {nullptr, QString(), "dave", "full", "full"},
            {nullptr, QString(), "carol", "silent", "silent"},
            {&carol, "monitor on", "carol", "loud", "loud"},
            {&carol, "monitor off", "carol", "silent", "silent"},
            {&dave, "route " + carolId + " l", "dave", "loud", "silent"},
            {&dave, "route " + carolId + " r", "dave", "silent", "loud"},
            {&dave, "route " + carolId + " lr", "dave", "full", "full"},
            {&dave, "gain " + carolId + " 0.5", "dave", "half", "half"},
            {&dave, "gain " + carolId + " 1", "dave", "full", "full"},
            {&dave, "mute " + carolId + " on", "dave", "silent", "silent"},
            {&dave, "mute " + carolId + " off", "dave", "full", "full"},
            {&carol, "mute self on", "dave", "silent", "silent"},
            {&carol, "mute self off", "dave", "loud", "loud"},
        };
        for (const Step& step : steps) {
            const QString what = step.command.isEmpty() ? QStringLiteral("as joined") : step.command;
            if (step.client) {
                const int before = step.client->lines("mixed").size();
                step.client->command(step.command);
                QTRY_VERIFY2_WITH_TIMEOUT(
                    step.client->lines("mixed").size() > before, qPrintable(what), patience);
            }
            const auto matches = [&](const QString& expected, double level) {
                if (expected == QLatin1String("loud"))
                    return level > loud;
                if (expected == QLatin1String("silent"))
                    return level < silent;
                const double share = expected == QLatin1String("half") ? 0.5 : 1.0;
                return std::abs(level - share * toneAmplitude) < 0.1 * toneAmplitude;
            };
            double heard[2] = {0, 0};
            const bool reached = QTest::qWaitFor(
                [&] {
                    const QByteArray stereo = listen(step.output);
                    heard[0] = amplitude(stereo, 0);
                    heard[1] = amplitude(stereo, 1);
                    return matches(step.left, heard[0]) && matches(step.right, heard[1]);
                },
                patience);
            QVERIFY2(reached,
                qPrintable(QStringLiteral("%1: %2 heard %3 and %4, not %5 and %6")
                               .arg(what, step.output)
                               .arg(heard[0])
                               .arg(heard[1])
                               .arg(step.left, step.right)));
        }

        carol.command("quit");
        QTRY_COMPARE_WITH_TIMEOUT(carol.process.state(), QProcess::NotRunning, patience);
        QCOMPARE(carol.process.exitCode(), 0);
        // A command for nobody fails, and says why.
        QTRY_VERIFY_WITH_TIMEOUT(dave.has("active false"), patience);
        dave.command("mute 999999 on");
        QTRY_VERIFY_WITH_TIMEOUT(dave.has("error no participant 999999"), patience);
        QTRY_COMPARE_WITH_TIMEOUT(dave.process.state(), QProcess::NotRunning, patience);
        QCOMPARE(dave.process.exitCode(), 1);
    }
};

QTEST_MAIN(MixerEndToEndTest)
#include "MixerEndToEndTest.moc"
