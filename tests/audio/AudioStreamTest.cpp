// The engine on the real sound server (the private PulseAudio server that the
// test script starts): the device list, a duplex stream that runs, and the
// output test tone and a sound effect coming back through the sink's monitor.
#include "audio/AudioEngine.h"
#include "audio/AudioKernel.h"
#include "audio/AudioPlayer.h"
#include "audio/AudioRenderer.h"
#include "support/HeadlessProcess.h"
#include "support/RecordingAudioProcessor.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
// Counts the blocks and hands them on to the renderer behind it, if any.
class BlockCounter : public AudioRenderer
{
public:
    void render(int16_t* output, int frames) override
    {
        ++blocks;
        if (next)
            next->render(output, frames);
    }
    std::atomic<int> blocks{0};
    AudioRenderer* next = nullptr;
};

// Rising zero crossings of the left channel from frame first on: the typical
// distance between them, which a gap in the recording does not disturb.
int typicalPeriod(const int16_t* samples, int first, int frames)
{
    std::vector<int> periods;
    int lastCrossing = -1;
    for (int i = first + 1; i < frames; ++i) {
        if (samples[2 * (i - 1)] < 0 && samples[2 * i] >= 0) {
            if (lastCrossing >= 0)
                periods.push_back(i - lastCrossing);
            lastCrossing = i;
        }
    }
    if (periods.size() < 10)
        return 0;
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    return periods[periods.size() / 2];
}
} // namespace

class AudioStreamTest : public QObject
{
    Q_OBJECT

private:
    QString inputName;
    QString outputName;

    QJsonObject probe(AudioEngine& engine)
    {
        engine.start();
        engine.probe();
        return engine.devices();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("No private PulseAudio server: run through scripts/test");
    }

    void deviceList()
    {
        AudioEngine engine;
        const QJsonObject devices = probe(engine);
        QVERIFY(!devices.isEmpty());
        for (const QJsonValue& value : devices) {
            const QJsonObject device = value.toObject();
            if (!device.value("probed").toBool() || !device.value("sampleRates").toArray().contains(48000))
                continue;
            if (inputName.isEmpty() && device.value("inputChannels").toInt() >= 2)
                inputName = device.value("name").toString();
            if (outputName.isEmpty() && device.value("outputChannels").toInt() >= 2)
                outputName = device.value("name").toString();
        }
        QVERIFY2(!inputName.isEmpty() && !outputName.isEmpty(),
            qPrintable(QJsonDocument(devices).toJson(QJsonDocument::Compact)));
    }

    void duplexStreamRunsTheCallback()
    {
        QVERIFY(!outputName.isEmpty());
        RecordingAudioProcessor kernel;
        AudioEngine engine;
        probe(engine);
        engine.setProcessor(&kernel);
        engine.setRenderer(&kernel);
        engine.setSessionActive(true);
        engine.startStream(inputName, 0, 2, outputName, 0, 2);
        QTRY_VERIFY_WITH_TIMEOUT(kernel.sessionBlocks.load() >= 100, 15000);
        QCOMPARE(kernel.lastInputChannels.load(), 2);
        QVERIFY(kernel.lastInputPresent.load());
        QVERIFY(kernel.renderedBlocks.load() >= 100);
        QCOMPARE(kernel.lastFrames.load(), int(engine.bufferFrames()));

        engine.stopStream();
        const int afterStop = kernel.sessionBlocks.load();
        QTest::qWait(200);
        QCOMPARE(kernel.sessionBlocks.load(), afterStop);
    }

    void outputTestToneComesBackThroughTheMonitor()
    {
        QVERIFY(!outputName.isEmpty());
        AudioKernel kernel;
        kernel.setSampleRate(48000);
        BlockCounter blocks;
        AudioEngine engine;
        probe(engine);
        engine.setProcessor(&kernel);
        engine.setRenderer(&blocks);
        engine.setMode(AudioEngine::OutputTestMode);
        engine.startStream(QString(), 0, 0, outputName, 0, 2);
        QTRY_VERIFY_WITH_TIMEOUT(blocks.blocks.load() > 0, 15000);

        // Small fragments: what the recorder still holds when it is stopped is lost.
        QProcess recorder;
        recorder.start("parec",
            {"-d", "nullsink.monitor", "--latency-msec=20", "--format=s16le", "--rate=48000", "--channels=2",
                "--raw"});
        QVERIFY(recorder.waitForStarted());
        // Under load the recorder can take longer than the window to connect.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.bytesAvailable() > 0, 15000);
        QTest::qWait(1500);
        recorder.terminate();
        QVERIFY(recorder.waitForFinished(5000));
        engine.stopStream();

        const QByteArray bytes = recorder.readAllStandardOutput();
        const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData());
        const int frames = bytes.size() / 4;
        int first = 0;
        while (first < frames && samples[2 * first] == 0 && samples[2 * first + 1] == 0)
            ++first;
        const int heard = frames - first;
        QVERIFY2(
            heard >= 4800, qPrintable(QStringLiteral("%1 of %2 frames carry sound").arg(heard).arg(frames)));

        // Pitch from the typical distance between rising zero crossings, which
        // a gap in the recording (a late block under load) does not disturb.
        int peak = 0;
        std::vector<int> periods;
        int lastCrossing = -1;
        for (int i = first + 1; i < frames; ++i) {
            QCOMPARE(samples[2 * i], samples[2 * i + 1]);
            peak = std::max(peak, std::abs(int(samples[2 * i])));
            if (samples[2 * (i - 1)] < 0 && samples[2 * i] >= 0) {
                if (lastCrossing >= 0)
                    periods.push_back(i - lastCrossing);
                lastCrossing = i;
            }
        }
        QVERIFY2(peak >= 8150 && peak <= 8191, qPrintable(QString::number(peak)));
        QVERIFY(periods.size() > 10);
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        const int period = periods[periods.size() / 2]; // 48000 / 440 = 109.1 frames
        QVERIFY2(period >= 108 && period <= 110, qPrintable(QString::number(period)));
    }

    // A sound effect: a one-second 441 Hz WAV file at 44100 Hz, played once at
    // half volume through the player as the stream's renderer, comes out once,
    // at the same pitch and at half of full scale.
    void soundEffectComesBackThroughTheMonitor()
    {
        QVERIFY(!outputName.isEmpty());
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString sound = folder.filePath("effect.wav");
        {
            QByteArray samples;
            for (int i = 0; i < 44100; ++i) {
                const auto s = int16_t(std::lround(12000 * std::sin(2 * M_PI * 441.0 * i / 44100.0)));
                samples.append(reinterpret_cast<const char*>(&s), 2)
                    .append(reinterpret_cast<const char*>(&s), 2);
            }
            QFile file(sound);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QDataStream header(&file);
            header.setByteOrder(QDataStream::LittleEndian);
            header.writeRawData("RIFF", 4);
            header << quint32(36 + samples.size());
            header.writeRawData("WAVEfmt ", 8);
            header << quint32(16) << quint16(1) << quint16(2) << quint32(44100) << quint32(44100 * 4)
                   << quint16(4) << quint16(16);
            header.writeRawData("data", 4);
            header << quint32(samples.size());
            header.writeRawData(samples.constData(), samples.size());
        }

        AudioKernel kernel;
        kernel.setSampleRate(48000);
        BlockCounter blocks;
        blocks.next = kernel.audioPlayer();
        AudioEngine engine;
        probe(engine);
        engine.setProcessor(&kernel);
        engine.setRenderer(&blocks);
        engine.startStream(QString(), 0, 0, outputName, 0, 2);
        QTRY_VERIFY_WITH_TIMEOUT(blocks.blocks.load() > 0, 15000);

        QProcess recorder;
        recorder.start("parec",
            {"-d", "nullsink.monitor", "--latency-msec=20", "--format=s16le", "--rate=48000", "--channels=2",
                "--raw"});
        QVERIFY(recorder.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.bytesAvailable() > 0, 15000);
        kernel.audioPlayer()->play(sound, 0.5f, 1);
        QVERIFY(kernel.audioPlayer()->isPlaying(sound));
        QTRY_VERIFY_WITH_TIMEOUT(!kernel.audioPlayer()->isPlaying(sound), 15000);
        // What the server still holds of the sound, and some silence after it.
        const int ended = blocks.blocks.load();
        QTRY_VERIFY_WITH_TIMEOUT(blocks.blocks.load() > ended + 100, 15000);
        recorder.terminate();
        QVERIFY(recorder.waitForFinished(5000));
        engine.stopStream();

        const QByteArray bytes = recorder.readAllStandardOutput();
        const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData());
        const int frames = bytes.size() / 4;
        int first = 0;
        while (first < frames && samples[2 * first] == 0)
            ++first;
        int last = frames - 1;
        while (last > first && samples[2 * last] == 0)
            --last;
        int peak = 0;
        for (int i = first; i <= last; ++i) {
            QCOMPARE(samples[2 * i], samples[2 * i + 1]);
            peak = std::max(peak, std::abs(int(samples[2 * i])));
        }
        // 44100 frames at 44100 Hz are 48000 frames at 48000 Hz; a late block
        // under load may lengthen what was recorded a little.
        const int heard = last - first + 1;
        QVERIFY2(heard >= 40000 && heard <= 60000,
            qPrintable(QStringLiteral("%1 of %2 frames carry sound").arg(heard).arg(frames)));
        QVERIFY2(last < frames - 2400, "the sound did not end");
        QVERIFY2(peak >= 16000 && peak <= 16383, qPrintable(QString::number(peak)));
        const int period = typicalPeriod(samples, first, last); // 48000 / 441 = 108.8 frames
        QVERIFY2(period >= 108 && period <= 110, qPrintable(QString::number(period)));
    }

    // The whole client: the kernel's player is the stream's renderer, and a
    // built-in ringtone played from the headless client reaches the sink.
    void headlessClientPlaysABuiltInSound()
    {
        QTemporaryDir profile;
        QVERIFY(profile.isValid());
        QProcess recorder;
        recorder.start("parec",
            {"-d", "nullsink.monitor", "--latency-msec=20", "--format=s16le", "--rate=48000", "--channels=2",
                "--raw"});
        QVERIFY(recorder.waitForStarted());
        HeadlessProcess client(profile.path(), QStringLiteral("http://127.0.0.1:9"));
        client.command("play qrc:/sounds/call-sound-1.wav");
        QTRY_VERIFY_WITH_TIMEOUT(client.has("played qrc:/sounds/call-sound-1.wav"), 30000);
        client.command("quit");
        QTRY_COMPARE_WITH_TIMEOUT(client.process.state(), QProcess::NotRunning, 20000);
        recorder.terminate();
        QVERIFY(recorder.waitForFinished(5000));

        const QByteArray bytes = recorder.readAllStandardOutput();
        const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData());
        const int frames = bytes.size() / 4;
        int first = 0;
        while (first < frames && samples[2 * first] == 0)
            ++first;
        int last = frames - 1;
        while (last > first && samples[2 * last] == 0)
            --last;
        int peak = 0;
        for (int i = first; i <= last; ++i)
            peak = std::max(peak, std::abs(int(samples[2 * i])));
        // 1.95 s of sound, at full scale once normalised.
        const int heard = last - first + 1;
        QVERIFY2(heard >= 80000 && heard <= 120000,
            qPrintable(QStringLiteral("%1 of %2 frames carry sound").arg(heard).arg(frames)));
        QVERIFY2(peak >= 32000, qPrintable(QString::number(peak)));
    }
};

QTEST_GUILESS_MAIN(AudioStreamTest)
#include "AudioStreamTest.moc"
