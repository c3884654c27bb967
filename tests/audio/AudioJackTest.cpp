// The engine on a JACK server with the dummy driver (started by the test
// script): while the client's own stream runs, JACK lists it as one more
// device, which must not reach the device list.
#include "audio/AudioEngine.h"
#include "support/RecordingAudioProcessor.h"

#include <QJsonArray>
#include <QtTest>

class AudioJackTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("JACK_DEFAULT_SERVER"))
            QSKIP("No private JACK server: run through scripts/test");
        qputenv("TARVANE_AUDIO_API", "jack");
        qputenv("JACK_NO_START_SERVER", "1");
    }

    void ownStreamIsNotADevice()
    {
        RecordingAudioProcessor kernel;
        AudioEngine engine;
        engine.start();
        engine.probe();
        const QJsonObject before = engine.devices();
        QCOMPARE(before.size(), 1);
        const QString system = before.begin().value().toObject().value("name").toString();

        engine.setProcessor(&kernel);
        engine.setSessionActive(true);
        engine.startStream(system, 0, 2, system, 0, 2);
        QTRY_VERIFY_WITH_TIMEOUT(kernel.sessionBlocks.load() >= 10, 10000);
        QCOMPARE(kernel.lastFrames.load(), 128);
        engine.probe();
        QCOMPARE(engine.devices(), before);
        engine.stopStream();
    }
};

QTEST_GUILESS_MAIN(AudioJackTest)
#include "AudioJackTest.moc"
