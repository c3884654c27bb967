// The engine on a JACK server with the dummy driver (started by the test
// script): while the client's own stream runs, JACK lists it as one more
// device, which must not reach the device list.
#include "app/Logger.h"
#include "audio/AudioEngine.h"
#include "audio/AudioManager.h"
#include "support/RecordingAudioProcessor.h"

#include <QJsonArray>
#include <QSettings>
#include <QtTest>
#include <jack/jack.h>

class AudioJackTest : public QObject
{
    Q_OBJECT

    Logger logger; // the log of every test here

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

    // Another program's ports appearing on the server change the device list;
    // the running stream (and so its connections) stays as it is.
    void anotherClientLeavesTheStreamRunning()
    {
        QSettings().clear();
        RecordingAudioProcessor kernel;
        AudioManager manager(nullptr, &kernel);
        manager.setSessionActive(true);
        QTRY_VERIFY_WITH_TIMEOUT(kernel.sessionBlocks.load() >= 10, 20000);
        // Once as the session became active, once as the stream opened.
        QCOMPARE(kernel.staleAudioDiscards.load(), 2);

        jack_client_t* other = jack_client_open("tarvane_other_program", JackNoStartServer, nullptr);
        QVERIFY(other);
        QVERIFY(jack_port_register(other, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        QVERIFY(jack_port_register(other, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        QVERIFY(jack_port_register(other, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        QCOMPARE(jack_activate(other), 0);
        // Listed at a later probe (one that a busy server did not answer may come first).
        QTRY_VERIFY_WITH_TIMEOUT(manager.outputDevices().contains("tarvane_other_program"), 20000);
        jack_client_close(other);
        const int blocks = kernel.sessionBlocks.load();
        QTRY_VERIFY_WITH_TIMEOUT(kernel.sessionBlocks.load() >= blocks + 10, 10000);
        QCOMPARE(kernel.staleAudioDiscards.load(), 2); // the stream was not reopened
        QVERIFY(logger.console().contains(
            "AudioManager - The selected devices are unchanged: the stream keeps running\n"));
    }
};

QTEST_GUILESS_MAIN(AudioJackTest)
#include "AudioJackTest.moc"
