// The engine on the real sound server (the private PulseAudio server that the
// test script starts): the device list, a duplex stream that runs, and the
// output test tone and a sound effect coming back through the sink's monitor.
#include "audio/AudioEngine.h"
#include "audio/AudioKernel.h"
#include "audio/AudioPlayer.h"
#include "audio/AudioRenderer.h"
#include "support/HeadlessProcess.h"
#include "support/MonitorRecorder.h"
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
        // The test script's null sink and source (what a test that was ended
        // early left loaded on the shared server may be listed too).
        for (const QJsonValue& value : devices) {
            const QJsonObject device = value.toObject();
            if (!device.value("probed").toBool() || !device.value("sampleRates").toArray().contains(48000))
                continue;
            const QString name = device.value("name").toString();
            if (name == QLatin1String("Null Input") && device.value("inputChannels").toInt() >= 2)
                inputName = name;
            if (name == QLatin1String("Null Output") && device.value("outputChannels").toInt() >= 2)
                outputName = name;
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

        // Under load the recorder can take longer than the window to connect.
        MonitorRecorder recorder;
        QVERIFY(recorder.start());
        QTest::qWait(1500);
        const RecordedSound sound = RecordedSound::of(recorder.stop());
        engine.stopStream();

        const int heard = sound.frames - sound.first;
        QVERIFY2(heard >= 4800,
            qPrintable(QStringLiteral("%1 of %2 frames carry sound").arg(heard).arg(sound.frames)));
        QVERIFY(sound.channelsEqual);
        QVERIFY2(sound.peak >= 8150 && sound.peak <= 8191, qPrintable(QString::number(sound.peak)));
        // 48000 / 440 = 109.1 frames
        QVERIFY2(sound.typicalPeriod >= 108 && sound.typicalPeriod <= 110,
            qPrintable(QString::number(sound.typicalPeriod)));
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

        MonitorRecorder recorder;
        QVERIFY(recorder.start());
        kernel.audioPlayer()->play(sound, 0.5f, 1);
        QVERIFY(kernel.audioPlayer()->isPlaying(sound));
        QTRY_VERIFY_WITH_TIMEOUT(!kernel.audioPlayer()->isPlaying(sound), 15000);
        // What the server still holds of the sound, and some silence after it.
        const int ended = blocks.blocks.load();
        QTRY_VERIFY_WITH_TIMEOUT(blocks.blocks.load() > ended + 100, 15000);
        const RecordedSound heard = RecordedSound::of(recorder.stop());
        engine.stopStream();

        // 44100 frames at 44100 Hz are 48000 frames at 48000 Hz; a late block
        // under load may lengthen what was recorded a little.
        QVERIFY2(heard.length() >= 40000 && heard.length() <= 60000,
            qPrintable(QStringLiteral("%1 of %2 frames carry sound").arg(heard.length()).arg(heard.frames)));
        QVERIFY2(heard.last < heard.frames - 2400, "the sound did not end");
        QVERIFY(heard.channelsEqual);
        QVERIFY2(heard.peak >= 16000 && heard.peak <= 16383, qPrintable(QString::number(heard.peak)));
        // 48000 / 441 = 108.8 frames
        QVERIFY2(heard.typicalPeriod >= 108 && heard.typicalPeriod <= 110,
            qPrintable(QString::number(heard.typicalPeriod)));
    }

    // The whole client: the kernel's player is the stream's renderer, and a
    // built-in ringtone played from the headless client reaches the sink.
    void headlessClientPlaysABuiltInSound()
    {
        QTemporaryDir profile;
        QVERIFY(profile.isValid());
        MonitorRecorder recorder;
        QVERIFY(recorder.start());
        HeadlessProcess client(profile.path(), QStringLiteral("http://127.0.0.1:9"));
        client.command("play qrc:/sounds/call-sound-1.wav");
        QTRY_VERIFY_WITH_TIMEOUT(client.has("played qrc:/sounds/call-sound-1.wav"), 30000);
        client.command("quit");
        QTRY_COMPARE_WITH_TIMEOUT(client.process.state(), QProcess::NotRunning, 20000);
        const RecordedSound heard = RecordedSound::of(recorder.stop());

        // 1.95 s of sound, at full scale once normalised.
        QVERIFY2(heard.length() >= 80000 && heard.length() <= 120000,
            qPrintable(QStringLiteral("%1 of %2 frames carry sound").arg(heard.length()).arg(heard.frames)));
        QVERIFY2(heard.peak >= 32000, qPrintable(QString::number(heard.peak)));
    }
};

QTEST_GUILESS_MAIN(AudioStreamTest)
#include "AudioStreamTest.moc"
