#include "support/FakeStunServer.h"
#include "support/HeadlessMeeting.h"
#include "support/PulseModules.h"
#include "support/Tones.h"
#include "support/fakeservice/FakeService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

constexpr int rate = 48000;

QJsonObject probe(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(
        "ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", path});
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

QJsonObject streamOf(const QJsonObject& probed, const QString& type)
{
    for (const QJsonValue& stream : probed.value("streams").toArray())
        if (stream.toObject().value("codec_type").toString() == type)
            return stream.toObject();
    return {};
}

// How long a stream of the file lasts: from its first packet's time stamp to
// the end of its last packet (its time stamp plus its duration).
double trackSeconds(const QString& path, const QString& stream)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe",
        {"-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time,duration_time", "-of",
            "json", path});
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
        return -1;
    const QJsonArray packets
        = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object().value("packets").toArray();
    double first = 0, end = 0;
    for (int i = 0; i < packets.size(); ++i) {
        const QJsonObject packet = packets.at(i).toObject();
        const double pts = packet.value("pts_time").toString().toDouble();
        first = i == 0 ? pts : std::min(first, pts);
        end = std::max(end, pts + packet.value("duration_time").toString().toDouble());
    }
    return packets.isEmpty() ? -1 : end - first;
}

// The left channel of the file's audio, 16-bit at 48000 Hz.
std::vector<int16_t> decodedAudio(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", path, "-vn", "-af", "pan=mono|c0=c0", "-f", "s16le", "-"});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    std::vector<int16_t> samples(size_t(bytes.size() / 2));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

} // namespace

// Erin, in a session with Frank, records her synthetic camera and her input,
// into which a 440 Hz tone plays, for about three seconds: the MP4 file holds
// the camera's pictures and the tone for that long.
class VideoRecordingEndToEndTest : public QObject
{
    Q_OBJECT

    FakeService service;
    FakeStunServer stun;
    PulseModules pulseModules;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.listen());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
    }

    void cleanup() { pulseModules.unloadAll(); }

    void recordsCameraAndTone()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("No private PulseAudio server: run through scripts/test");
        const QString tag = QString::number(QCoreApplication::applicationPid());
        const QString input = QStringLiteral("tarvane_video_erin_in_%1").arg(tag);
        QVERIFY(pulseModules.loadNullSink(input, 1));

        const QString erinId = service.accounts().addAccount("erin", "erin@example.org", "secret-e");
        const QString frankId = service.accounts().addAccount("frank", "frank@example.org", "secret-f");
        service.contacts().addContact(erinId, frankId);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        {
            QSettings settings(profiles.filePath("erin/config/Tarvane/Tarvane.conf"), QSettings::IniFormat);
            settings.setValue("audioManager/inputDeviceName", "Monitor of " + input);
        }
        HeadlessProcess erin(profiles.filePath("erin"), service.url(), {"--cameras", "synthetic"});
        HeadlessProcess frank(profiles.filePath("frank"), service.url());
        QVERIFY(
            meet(erin, "erin@example.org secret-e", frank, "frank@example.org secret-f", frankId, "Takes"));
        // A latency above 0 includes the audio queued for playing: the stream
        // runs, so the recording gets audio from its first moment.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<QStringList> samples = erin.lines("latency");
                return !samples.isEmpty() && samples.last().value(1).toInt() > 0;
            }(),
            60000);
        erin.command("camera Synthetic Camera");
        QTRY_VERIFY_WITH_TIMEOUT(erin.has("video true"), 20000);

        // The tone plays for longer than the recording lasts.
        QProcess player;
        player.start("pacat", {"-d", input, "--format=s16le", "--rate=48000", "--channels=1", "--raw"});
        QVERIFY(player.waitForStarted());
        player.write(Tones::bytes(Tones::sine(440, 8)));
        player.closeWriteChannel();

        constexpr int recordMs = 3000;
        // The client records at least recordMs; on a loaded machine its start and
        // stop may come later, but never after the test has seen the file.
        QElapsedTimer recording;
        recording.start();
        erin.command("record on video");
        erin.command(QStringLiteral("sleep %1").arg(recordMs));
        erin.command("record off");
        QString file;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& line : qAsConst(erin.output))
                    if (line.startsWith("recorded-video "))
                        file = line.mid(15);
                return !file.isEmpty();
            }(),
            60000);
        const double observed = recording.elapsed() / 1000.0;
        QVERIFY(erin.has("video-recording true"));
        QVERIFY(erin.has("video-recording false"));
        QVERIFY2(file.startsWith(profiles.filePath("erin/Documents/Tarvane/Recordings/")), qPrintable(file));
        QVERIFY(file.endsWith(" - Solo.mp4"));
        player.kill();
        player.waitForFinished();

        const QJsonObject probed = probe(file);
        const QJsonObject video = streamOf(probed, "video");
        const QJsonObject audio = streamOf(probed, "audio");
        qInfo() << "video" << video.value("width").toInt() << video.value("height").toInt()
                << video.value("nb_read_frames").toString() << "frames, duration"
                << probed.value("format").toObject().value("duration").toString();
        QCOMPARE(video.value("codec_name").toString(), QStringLiteral("h264"));
        QCOMPARE(video.value("width").toInt(), 640);
        QCOMPARE(video.value("height").toInt(), 480);
        QVERIFY(video.value("nb_read_frames").toString().toInt() > 10);
        QCOMPARE(audio.value("codec_name").toString(), QStringLiteral("aac"));
        QCOMPARE(audio.value("sample_rate").toString(), QStringLiteral("48000"));
        QCOMPARE(audio.value("channels").toInt(), 2);
        const double duration = probed.value("format").toObject().value("duration").toString().toDouble();
        const auto recorded
            = [&](double seconds) { return seconds > recordMs / 1000.0 - 1.0 && seconds < observed + 1.0; };
        QVERIFY2(recorded(duration), qPrintable(QStringLiteral("%1 s in %2 s").arg(duration).arg(observed)));
        // The audio is what the audio callbacks delivered meanwhile (on a machine
        // too busy for them to keep real time, less than the wall time, never
        // more), all of it, and the pictures lie on its clock: both tracks end
        // together.
        const double audioSeconds = decodedAudio(file).size() / double(rate);
        const double audioTrack = trackSeconds(file, "a:0");
        const double videoTrack = trackSeconds(file, "v:0");
        qInfo(
            "audio track %.3f s (%.3f s decoded), video track %.3f s", audioTrack, audioSeconds, videoTrack);
        QVERIFY2(audioSeconds > 0.1 && audioSeconds < observed + 1.0,
            qPrintable(QStringLiteral("%1 s in %2 s").arg(audioSeconds).arg(observed)));
        QVERIFY2(audioTrack > 0 && std::abs(audioTrack - videoTrack) <= 0.05,
            qPrintable(QStringLiteral("audio %1 s, video %2 s").arg(audioTrack).arg(videoTrack)));
        // The recorder's account of the file, in the client's log: no audio
        // block was dropped.
        QFile log(profiles.filePath("erin/client.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        QVERIFY2(logged.contains("VideoRecorder - Recorded " + file + ": "), qPrintable(logged.right(2000)));
        QVERIFY2(!logged.contains("audio blocks dropped"), qPrintable(logged.right(2000)));

        const auto [best, other] = Tones::strongest(decodedAudio(file), 440, 660);
        qInfo("440 Hz at %.0f, 660 Hz at %.0f", best, other);
        QVERIFY2(best > 1500 && best >= 4 * other,
            qPrintable(QStringLiteral("%1 against %2").arg(best).arg(other)));

        for (HeadlessProcess* side : {&erin, &frank}) {
            side->command("quit");
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, 20000);
        }
    }
};

QTEST_MAIN(VideoRecordingEndToEndTest)
#include "VideoRecordingEndToEndTest.moc"
