#include "support/FakeStunServer.h"
#include "support/HeadlessProcess.h"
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

QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start("pactl", arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Two seconds of a tone, mono 16-bit at 48000 Hz.
QByteArray tone(double frequency)
{
    std::vector<int16_t> samples(size_t(2 * 48000));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(6000 * std::sin(2 * M_PI * frequency * double(i) / 48000));
    return QByteArray(reinterpret_cast<const char*>(samples.data()), int(samples.size() * 2));
}

struct Wav
{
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
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(36, 4) != "data")
        return wav;
    std::memcpy(&wav.rate, bytes.constData() + 24, 4);
    const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData() + 44);
    const int frames = (bytes.size() - 44) / 4;
    for (int i = 0; i < frames; ++i)
        wav.left.push_back(samples[2 * i]);
    return wav;
}

// The amplitude of frequency in n samples.
double amplitudeAt(const int16_t* samples, int n, int rate, double frequency)
{
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / n;
}

// The strongest 100 ms of wanted in the file, and other's amplitude there.
std::pair<double, double> strongest(const Wav& wav, double wanted, double other)
{
    const int window = wav.rate / 10;
    double best = 0, bestOther = 0;
    for (int i = 0; window > 0 && i + window <= int(wav.left.size()); i += window / 2) {
        const double amplitude = amplitudeAt(wav.left.data() + i, window, wav.rate, wanted);
        if (amplitude > best) {
            best = amplitude;
            bestOther = amplitudeAt(wav.left.data() + i, window, wav.rate, other);
        }
    }
    return {best, bestOther};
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
    QStringList pulseModules;

    // Whether a stream plays into each of the named sinks.
    static bool playingInto(const QStringList& names)
    {
        QStringList sinks, used;
        for (const QString& line : pactl({"list", "short", "sinks"}).split('\n')) {
            if (names.contains(line.split('\t').value(1)))
                sinks.append(line.split('\t').value(0));
        }
        for (const QString& line : pactl({"list", "short", "sink-inputs"}).split('\n'))
            used.append(line.split('\t').value(1));
        return sinks.size() == names.size()
            && std::all_of(
                sinks.begin(), sinks.end(), [&](const QString& sink) { return used.contains(sink); });
    }

    bool loadPulseModule(const QStringList& arguments)
    {
        const QString index = pactl(QStringList{"load-module"} + arguments);
        if (index.isEmpty())
            return false;
        pulseModules.append(index);
        return true;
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

    void sessionAndSoloFilesHoldTheirTones()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("No private PulseAudio server: run through scripts/test");
        const QString tag = QString::number(QCoreApplication::applicationPid());
        const auto device = [&](const QString& client, const QString& end) {
            return QStringLiteral("tarvane_rec_%1_%2_%3").arg(client, end, tag);
        };
        for (const char* client : {"carol", "dave"}) {
            QVERIFY(loadPulseModule({"module-null-sink", "sink_name=" + device(client, "in"), "rate=48000",
                "channels=1", "sink_properties=device.description=" + device(client, "in")}));
            QVERIFY(loadPulseModule({"module-null-sink", "sink_name=" + device(client, "out"), "rate=48000",
                "channels=2", "sink_properties=device.description=" + device(client, "out")}));
        }

        const QString carolId = service.accounts().addAccount("carol", "carol@example.org", "secret-c");
        const QString daveId = service.accounts().addAccount("dave", "dave@example.org", "secret-d");
        service.contacts().addContact(carolId, daveId);
        Q_UNUSED(carolId);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        for (const char* client : {"carol", "dave"}) {
            QSettings settings(
                profiles.filePath(QString(client) + "/config/Tarvane/Tarvane.conf"), QSettings::IniFormat);
            settings.setValue("audioManager/inputDeviceName", "Monitor of " + device(client, "in"));
            settings.setValue("audioManager/outputDeviceName", device(client, "out"));
        }
        HeadlessProcess carol(profiles.filePath("carol"), service.url());
        HeadlessProcess dave(profiles.filePath("dave"), service.url());
        dave.command("signin dave@example.org secret-d");
        dave.command("accept-next");
        QTRY_VERIFY_WITH_TIMEOUT(dave.has("online"), 60000);
        carol.command("signin carol@example.org secret-c");
        carol.command("queue " + daveId);
        carol.command("create Jam");
        QTRY_VERIFY_WITH_TIMEOUT(
            !carol.lines("latency").isEmpty() && !dave.lines("latency").isEmpty(), 60000);

        QTRY_VERIFY_WITH_TIMEOUT(playingInto({device("carol", "out"), device("dave", "out")}), 20000);
        carol.command("record on");
        QTRY_VERIFY_WITH_TIMEOUT(carol.has("recording true"), 10000);
        std::vector<std::unique_ptr<QProcess>> players;
        for (const auto& [client, frequency] : {std::pair<QString, double>{"carol", 440}, {"dave", 660}}) {
            players.push_back(std::make_unique<QProcess>());
            players.back()->start("pacat",
                {"-d", device(client, "in"), "--format=s16le", "--rate=48000", "--channels=1", "--raw"});
            QVERIFY(players.back()->waitForStarted());
            players.back()->write(tone(frequency));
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
                for (const QString& line : qAsConst(carol.output)) {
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
            double wanted, other;
        } checks[] = {{sessionFile, 660, 440}, {soloFile, 440, 660}};
        for (const auto& check : checks) {
            const Wav wav = readWav(check.path);
            QVERIFY2(wav.rate > 0 && wav.left.size() > size_t(wav.rate), qPrintable(check.path));
            const auto [best, other] = strongest(wav, check.wanted, check.other);
            qInfo("%s: %.0f Hz at %.0f, %.0f Hz at %.0f", qPrintable(check.path), check.wanted, best,
                check.other, other);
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
};

QTEST_MAIN(RecordingEndToEndTest)
#include "RecordingEndToEndTest.moc"
