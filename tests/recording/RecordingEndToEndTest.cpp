/*
 * Runs pairs of headless client processes against a fake service and a local STUN server, and
 * checks the recordings one of them makes. The tests steer the clients with text commands and wait
 * for the lines they print, as the work happens in other processes. In the first test tones travel
 * through virtual sound devices into both clients and are looked for in the recorded files. In the
 * second a tiny disk fills up under a running recording while the session must last. Both need a
 * PULSE_SERVER and are skipped without one; they share the service, so each adds accounts of its
 * own.
 */
#include "support/FakeStunServer.h"
#include "support/HeadlessMeeting.h"
#include "support/PulseModules.h"
#include "support/Tones.h"
#include "support/fakeservice/FakeService.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Wav
{
    // Stays 0, with no samples, when the file can't be read or has another layout; the caller
    // checks for that.
    int rate = 0;
    std::vector<int16_t> left;
};

// The left channel of a 16-bit stereo WAV file with the plain 44-byte header.
Wav readWav(const QString& path)
{
    Wav wav;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return wav;
    const QByteArray bytes = file.readAll();
    // The size is checked first, so the reads at bytes 24 and 36 stay inside the data.
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(36, 4) != "data")
        return wav;
    std::memcpy(&wav.rate, bytes.constData() + 24, 4);
    const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData() + 44);
    // A frame is two channels of two bytes: a file of 48044 bytes holds 12000 frames. The division
    // drops a last frame that was cut short.
    const int frames = (bytes.size() - 44) / 4;
    // The channels alternate, left first, so the left samples are those at even places.
    for (int i = 0; i < frames; ++i)
        wav.left.push_back(samples[2 * i]);
    return wav;
}

} // namespace

// Two headless clients in a session on the private sound server, each with
// its own input and output: 440 Hz goes into Carol's input, 660 Hz into
// Dave's, while Carol records. Her session file holds what she heard from
// Dave, her solo file her own input.
class RecordingEndToEndTest : public QObject
{
    Q_OBJECT

    FakeService service;
    FakeStunServer stun;
    PulseModules pulseModules;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.listen());
        // Done before any client starts, so that each one is told the address of the local server.
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
    }

    // Runs after failed tests too, so no devices stay behind on the sound server.
    void cleanup() { pulseModules.unloadAll(); }

    void sessionAndSoloFilesHoldTheirTones()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("No private PulseAudio server: run through scripts/test");
        // The process number keeps the device names of two test runs on one server apart.
        const QString tag = QString::number(QCoreApplication::applicationPid());
        const auto device = [&](const QString& client, const QString& end) {
            return QStringLiteral("tarvane_rec_%1_%2_%3").arg(client, end, tag);
        };
        for (const char* client : {"carol", "dave"}) {
            // A null sink drops what is played into it, but its monitor can be recorded from:
            // pacat plays into "in", and the client listens to the monitor of it.
            QVERIFY(pulseModules.loadNullSink(device(client, "in"), 1));
            QVERIFY(pulseModules.loadNullSink(device(client, "out"), 2));
        }

        const QString carolId = service.accounts().addAccount("carol", "carol@example.org", "secret-c");
        const QString daveId = service.accounts().addAccount("dave", "dave@example.org", "secret-d");
        service.contacts().addContact(carolId, daveId);
        Q_UNUSED(carolId);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        for (const char* client : {"carol", "dave"}) {
            // Written before the client starts. The object goes at the end of each round and saves
            // the file then, so the settings are on disk in time.
            QSettings settings(
                profiles.filePath(QString(client) + "/config/Tarvane/Tarvane.conf"), QSettings::IniFormat);
            settings.setValue("audioManager/inputDeviceName", "Monitor of " + device(client, "in"));
            settings.setValue("audioManager/outputDeviceName", device(client, "out"));
        }
        HeadlessProcess carol(profiles.filePath("carol"), service.url());
        HeadlessProcess dave(profiles.filePath("dave"), service.url());
        QVERIFY(meet(carol, "carol@example.org secret-c", dave, "dave@example.org secret-d", daveId));
        QTRY_VERIFY_WITH_TIMEOUT(
            !carol.lines("latency").isEmpty() && !dave.lines("latency").isEmpty(), headlessPatience);

        // A tone played before both clients have their output streams open could be missing from
        // what Carol hears.
        QTRY_VERIFY_WITH_TIMEOUT(
            PulseModules::playingInto({device("carol", "out"), device("dave", "out")}), 20000);
        // The recording is on before the first tone starts, so both tones fall inside it.
        carol.command("record on");
        QTRY_VERIFY_WITH_TIMEOUT(carol.has("recording true"), 10000);
        // QProcess can't be copied or moved, so the vector holds pointers.
        std::vector<std::unique_ptr<QProcess>> players;
        for (const auto& [client, frequency] : {std::pair<QString, double>{"carol", 440}, {"dave", 660}}) {
            players.push_back(std::make_unique<QProcess>());
            players.back()->start("pacat",
                {"-d", device(client, "in"), "--format=s16le", "--rate=48000", "--channels=1", "--raw"});
            QVERIFY(players.back()->waitForStarted());
            players.back()->write(Tones::bytes(Tones::sine(frequency, 2)));
            // The end of its input makes pacat play out what it has and exit, which the loop below
            // waits for.
            players.back()->closeWriteChannel();
        }
        for (auto& player : players)
            QTRY_COMPARE_WITH_TIMEOUT(player->state(), QProcess::NotRunning, 20000);
        // The path's latency, generously, then the end of the recording.
        carol.command("sleep 1500");
        carol.command("record off");
        QString sessionFile, soloFile;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // All output so far is searched again on each try, until both paths have been
                // printed.
                for (const QString& line : qAsConst(carol.output)) {
                    // 17 is the length of "recorded-session " with its space, and 14 that of
                    // "recorded-solo ", so the rest of the line is the path.
                    if (line.startsWith("recorded-session "))
                        sessionFile = line.mid(17);
                    else if (line.startsWith("recorded-solo "))
                        soloFile = line.mid(14);
                }
                return !sessionFile.isEmpty() && !soloFile.isEmpty();
            }(),
            20000);
        QVERIFY(carol.has("recording false"));
        QVERIFY(sessionFile.startsWith(profiles.filePath("carol/Documents/Tarvane/Recordings/")));
        QVERIFY(sessionFile.endsWith(" - Session.wav") && soloFile.endsWith(" - Solo.wav"));

        const struct
        {
            QString path;
            // Each file is also measured at the tone it should not hold, so swapped or mixed files
            // fail.
            double wanted, other;
        } checks[] = {{sessionFile, 660, 440}, {soloFile, 440, 660}};
        for (const auto& check : checks) {
            const Wav wav = readWav(check.path);
            // Needs more samples than the rate, which is more than one second of sound.
            QVERIFY2(wav.rate > 0 && wav.left.size() > size_t(wav.rate), qPrintable(check.path));
            const auto [best, other] = Tones::strongest(wav.left, check.wanted, check.other, wav.rate);
            qInfo("%s: %.0f Hz at %.0f, %.0f Hz at %.0f", qPrintable(check.path), check.wanted, best,
                check.other, other);
            // The ratio alone could pass on near silence, hence the floor: a tone at 2000 passes
            // only if the other one is at most 500.
            QVERIFY2(best > 1500 && best >= 4 * other,
                qPrintable(QStringLiteral("%1: %2 Hz at %3, %4 Hz at %5")
                               .arg(check.path)
                               .arg(check.wanted)
                               .arg(best)
                               .arg(check.other)
                               .arg(other)));
        }

        for (HeadlessProcess* side : {&carol, &dave}) {
            side->command("quit");
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, 20000);
        }
    }

    // Gina records onto a small file system of her own that fills: her
    // recording ends and says why, the files so far stay listed with the sizes
    // they ended with, a new start on the full disk fails without a file, and
    // the session with Henry goes on.
    void aFullDiskEndsTheRecordingNotTheSession()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("No private PulseAudio server: run through scripts/test");
        // Tries out whether a mount namespace can be had. The result is also not 0 when the
        // unshare program is absent, so that skips as well.
        if (QProcess::execute("unshare", {"--mount", "true"}) != 0)
            QSKIP("no private mount namespace (needs root)");
        const QString ginaId = service.accounts().addAccount("gina", "gina@example.org", "secret-g");
        const QString henryId = service.accounts().addAccount("henry", "henry@example.org", "secret-h");
        service.contacts().addContact(ginaId, henryId);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        const QString recordings = profiles.filePath("gina/Documents/Tarvane/Recordings");
        // A tmpfs of 256 KiB on her recordings folder, seen by her process only.
        const QStringList smallDisk{"unshare", "--mount", "--", "sh", "-c",
            "mkdir -p \"$0\" && mount -t tmpfs -o size=256k tmpfs \"$0\" && exec \"$@\"", recordings};
        HeadlessProcess gina(profiles.filePath("gina"), service.url(), {}, smallDisk);
        HeadlessProcess henry(profiles.filePath("henry"), service.url());
        QVERIFY(meet(gina, "gina@example.org secret-g", henry, "henry@example.org secret-h", henryId));
        QTRY_VERIFY_WITH_TIMEOUT(!gina.lines("latency").isEmpty(), headlessPatience);

        gina.command("record on");
        // Two files of 16-bit stereo at 48000 Hz grow by 384000 bytes a second together, so 262144
        // bytes would last about 0.7 s.
        QTRY_VERIFY_WITH_TIMEOUT(!gina.lines("recording-failed").isEmpty(), 60000);
        const QString reason = gina.lines("recording-failed").first().join(' ');
        QVERIFY2(reason.contains("No space left on device"), qPrintable(reason));
        // Shows that the recording did start and ended later, unlike the second attempt below.
        QVERIFY(gina.has("recording true"));
        QTRY_VERIFY(gina.has("recording false"));

        // Her files so far, at their final sizes, and no file of a start that failed.
        gina.command("sleep 1100");
        gina.command("record on");
        // The lines add up over the whole run, so the second failure makes the count 2.
        QTRY_COMPARE_WITH_TIMEOUT(gina.lines("recording-failed").size(), 2, 20000);
        gina.command("recordings");
        QTRY_VERIFY_WITH_TIMEOUT(!gina.lines("recordings").isEmpty(), 20000);
        // The session file and the solo file of the first recording; the failed start adds none.
        QCOMPARE(gina.lines("recordings").first(), QStringList{"2"});
        for (const QStringList& listed : gina.lines("listed-recording")) {
            // More than the 44-byte header and 12000 bytes of sound, so audio was written before
            // the disk was full.
            QVERIFY2(listed.value(0).toInt() > 44 + 12000, qPrintable(listed.join(' ')));
            // Only whole frames of four bytes follow the header: a size of 24044 leaves 24000,
            // which divides evenly.
            QCOMPARE((listed.value(0).toInt() - 44) % 4, 0);
        }

        // The session went on: latency is still measured, and Henry is still there.
        const int measured = gina.lines("latency").size();
        QTRY_VERIFY_WITH_TIMEOUT(gina.lines("latency").size() > measured, headlessPatience);
        QVERIFY(!gina.has("active false"));
        QVERIFY(gina.lines("error").isEmpty());
        for (HeadlessProcess* side : {&gina, &henry}) {
            side->command("quit");
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, 20000);
            // A client that crashed or reported an error would also have stopped running, so the
            // exit code is checked as well.
            QCOMPARE(side->process.exitCode(), 0);
        }
    }
};

QTEST_MAIN(RecordingEndToEndTest)
#include "RecordingEndToEndTest.moc"
