// The engine on the real sound server (the private PulseAudio server that the
// test script starts): the device list, a duplex stream that runs, and the
// output test tone coming back through the sink's monitor.
#include "audio/AudioEngine.h"
#include "audio/AudioKernel.h"
#include "audio/AudioRenderer.h"
#include "support/RecordingAudioProcessor.h"

#include <QJsonArray>
#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
// Stands where the sound-effect player goes: counts the blocks, adds nothing.
class BlockCounter : public AudioRenderer
{
public:
    void render(int16_t*, int) override { ++blocks; }
    std::atomic<int> blocks{0};
};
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
};

QTEST_GUILESS_MAIN(AudioStreamTest)
#include "AudioStreamTest.moc"
