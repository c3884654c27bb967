// The custom items fed by a real duplex stream on the private sound server
// (started by the test script): level meters destroyed on the GUI thread while
// the audio callback feeds them, over and over (run under AddressSanitizer),
// and a screenshot of all four items in a window, fed from the kernel's test
// tone as played.
#include "audio/AudioEngine.h"
#include "audio/AudioKernel.h"
#include "audio/AudioProcessor.h"
#include "recording/AudioFile.h"
#include "session/Participant.h"
#include "ui/SignalAnalyserItem.h"
#include "ui/VideoScreenItem.h"
#include "ui/VolumeLevels.h"
#include "ui/VolumeMeterItem.h"
#include "ui/WaveformView.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <memory>
#include <sndfile.h>

namespace {
// The kernel's work, plus what the test items see of it: the tone as played
// goes to the scope and into a buffer that becomes the waveform's file.
class TonePath : public AudioProcessor
{
public:
    explicit TonePath(AudioKernel* kernel)
        : kernel(kernel)
    {
    }
    void setSampleRate(int rate) override { kernel->setSampleRate(rate); }
    void processSession(int16_t* output, int16_t* input, int frames, int channels) override
    {
        kernel->processSession(output, input, frames, channels);
    }
    void processInputTest(const int16_t* input, int frames, int channels) override
    {
        kernel->processInputTest(input, frames, channels);
    }
    void processOutputTest(int16_t* output, int frames) override
    {
        kernel->processOutputTest(output, frames);
        if (SignalAnalyserItem* shown = scope.load())
            shown->addSamples(silence.data(), output, std::min(frames, 1024));
        const int room = int(played.size()) / 2 - playedFrames.load();
        const int n = std::clamp(frames, 0, room);
        std::copy(output, output + 2 * n, played.begin() + 2 * playedFrames.load());
        playedFrames.fetch_add(n);
    }

    AudioKernel* kernel;
    std::atomic<SignalAnalyserItem*> scope{nullptr};
    std::array<int16_t, 2048> silence{};
    std::array<int16_t, 2 * 24000> played{}; // half a second
    std::atomic<int> playedFrames{0};
};
} // namespace

class CustomItemsStreamTest : public QObject
{
    Q_OBJECT

private:
    QString inputName;
    QString outputName;

    void startStream(AudioEngine& engine, AudioProcessor* processor, int mode)
    {
        engine.setProcessor(processor);
        if (mode == AudioEngine::SessionMode)
            engine.setSessionActive(true);
        else
            engine.setMode(mode);
        engine.startStream(inputName, 0, 2, outputName, 0, 2);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("No private PulseAudio server: run through scripts/test");
        AudioEngine engine;
        engine.start();
        engine.probe();
        for (const QJsonValue& value : engine.devices()) {
            const QJsonObject device = value.toObject();
            if (!device.value("probed").toBool() || !device.value("sampleRates").toArray().contains(48000))
                continue;
            if (inputName.isEmpty() && device.value("inputChannels").toInt() >= 2)
                inputName = device.value("name").toString();
            if (outputName.isEmpty() && device.value("outputChannels").toInt() >= 2)
                outputName = device.value("name").toString();
        }
        QVERIFY(!inputName.isEmpty() && !outputName.isEmpty());
    }

    void meterDestroyedWhileFed_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("dialog meter, output test tone") << int(AudioEngine::OutputTestMode);
        QTest::newRow("own meter, session blocks") << int(AudioEngine::SessionMode);
    }

    // Each round hands a new item to the kernel or to the self participant,
    // waits until a block has fed it and destroys it with the stream running,
    // without unsetting it first. The levels stay fed until the holder lets go.
    void meterDestroyedWhileFed()
    {
        QFETCH(int, mode);
        AudioKernel kernel;
        Participant self;
        kernel.setSelfParticipant(&self);
        AudioEngine engine;
        engine.start();
        engine.probe();
        startStream(engine, &kernel, mode);

        for (int round = 0; round < 200; ++round) {
            auto item = std::make_unique<VolumeMeterItem>();
            if (mode == AudioEngine::OutputTestMode)
                kernel.setDialogVolumeMeter(item.get());
            else
                self.setVolumeMeter(item.get());
            // Each level moves with every block, silent or not.
            QTRY_VERIFY_WITH_TIMEOUT(item->levels().channels() != 0, 15000);
            std::weak_ptr<LevelMeter> levels = item->levelMeter();
            item.reset();
            QCOMPARE(kernel.dialogVolumeMeter(), nullptr);
            QCOMPARE(self.volumeMeter(), nullptr);
            QVERIFY(levels.expired());
        }
        engine.stopStream();
        kernel.setSelfParticipant(nullptr);
    }

    // All four items in a window under the X server, fed from the test tone as
    // played; the picture goes to custom-items.png in the build folder.
    void screenshotOfAllFour()
    {
        QQuickWindow window;
        window.resize(640, 360);
        window.setColor(QColor(32, 36, 44));
        QQuickItem* root = window.contentItem();

        auto* meter = new VolumeMeterItem(root);
        meter->setPosition(QPointF(20, 20));
        meter->setSize(QSizeF(280, 24));
        auto* vertical = new VolumeMeterItem(root);
        vertical->setOrientation(VolumeMeterItem::Vertical);
        vertical->setPosition(QPointF(310, 20));
        vertical->setSize(QSizeF(20, 150));
        auto* scope = new SignalAnalyserItem(root);
        scope->setPosition(QPointF(20, 60));
        scope->setSize(QSizeF(280, 30));
        auto* waveform = new WaveformView(root);
        waveform->setPosition(QPointF(20, 110));
        waveform->setSize(QSizeF(280, 60));
        waveform->setColor(QColor(0, 220, 180));
        auto* thumbnail = new VideoScreenItem(root);
        thumbnail->setPosition(QPointF(350, 20));
        thumbnail->setSize(QSizeF(270, 152));

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        AudioKernel kernel;
        TonePath tone(&kernel);
        tone.scope = scope;
        kernel.setDialogVolumeMeter(meter);
        AudioEngine engine;
        engine.start();
        engine.probe();
        startStream(engine, &tone, AudioEngine::OutputTestMode);
        // Half a second of tone: the meter's envelope settles near -12 dB.
        QTRY_VERIFY_WITH_TIMEOUT(tone.playedFrames.load() >= 24000, 15000);
        QTRY_VERIFY(meter->dbLeft() > -16.0f);
        kernel.setDialogVolumeMeter(vertical);
        QTRY_VERIFY(vertical->dbRight() > -40.0f);
        engine.stopStream();
        tone.scope = nullptr;
        QCOMPARE(int(scope->samples().size()), 1024);

        // The tone as played becomes the waveform's file (the first 20 ms).
        QTemporaryDir folder;
        const QString path = folder.filePath("tone.wav");
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
        QVERIFY(file);
        sf_writef_short(file, tone.played.data(), 960);
        sf_close(file);
        AudioFile sound;
        sound.setSampleRate(48000);
        QVERIFY(sound.load(path));
        waveform->setFile(&sound);

        // The thumbnail shows a screenshot of the window itself.
        QTest::qWait(100);
        thumbnail->setImage(window.grabWindow());
        QTest::qWait(100);
        const QImage shot = window.grabWindow();
        const QString saved = QDir(TARVANE_BINARY_DIR).filePath("custom-items.png");
        QVERIFY(shot.save(saved));
        qInfo("screenshot: %s", qPrintable(saved));
        QVERIFY(shot.pixelColor(25, 30) != window.color()); // the meter's bar
        waveform->setFile(nullptr);
    }
};

QTEST_MAIN(CustomItemsStreamTest)
#include "CustomItemsStreamTest.moc"
