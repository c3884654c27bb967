/*
 * Drives AudioEngine against a fake audio backend, so that the device list, the read failures and
 * the audio blocks are chosen by the test. A test usually sets the fake's devices, builds the
 * engine with startEngine(), acts on it, and then checks what the engine reports (device list,
 * signals, log) or what reached the fake (stream openings, closings, output samples). Where blocks
 * are run, a recording kernel can stand in as processor and renderer and counts what it is given.
 * The fake is reached through static calls and the logger and kernel outlive a single test, so
 * init() and cleanup() bracket each run.
 */
#include "audio/AudioEngine.h"

#include "app/Logger.h"
#include "support/FakeAudioBackend.h"
#include "support/RecordingAudioProcessor.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>
#include <vector>

class AudioEngineTest : public QObject
{
    Q_OBJECT

private:
    // One logger serves the whole test object, so its console text builds up from test to test; a
    // check on a number of lines has to start from a count taken beforehand. Being declared before
    // the engine, it is also destroyed after it.
    Logger logger;
    // Empty until a test calls startEngine() and emptied again by cleanup(), so no engine carries
    // its device list or mode into the next test.
    std::unique_ptr<AudioEngine> engine;
    // The engine is given the plain address of this member. cleanup() destroys the engine at the
    // end of each test while the kernel lives on, so that address stays valid for as long as an
    // engine can use it.
    RecordingAudioProcessor kernel;

    void startEngine()
    {
        // No parent object, because the unique_ptr is the owner. The 48000 and 128 given here are
        // the sample rate and block length that opensTheFixedFormat() expects to find in the
        // opened stream.
        engine = std::make_unique<AudioEngine>(nullptr, 48000, 128);
        engine->start();
    }

private Q_SLOTS:
    // Qt Test runs init() and cleanup() around each test function, and around each row of a
    // data-driven one.
    void init()
    {
        FakeAudioBackend::install();
        // The kernel is shared by all tests and rows, and the checks compare exact counts such as
        // 1, so a block counted earlier must not remain.
        kernel.sessionBlocks = kernel.inputTestBlocks = kernel.outputTestBlocks = kernel.renderedBlocks = 0;
    }

    void cleanup()
    {
        // The engine goes first: whatever its destruction still does to a stream has to meet the
        // fake, which the next line removes.
        engine.reset();
        FakeAudioBackend::uninstall();
    }

    void probeDescribesEveryDevice()
    {
        // After the name come the input and output channel counts, the default-input and
        // default-output flags, and the sample rates. "Mic" with 2, 0, true, false is thus
        // expected below as an input, the default one, and not as an output.
        FakeAudioBackend::setDevices({FakeAudioBackend::device("Mic", 2, 0, true, false, {44100, 48000}),
            FakeAudioBackend::device("Speakers \xc3\xa9", 0, 6, false, true, {48000, 96000})});
        startEngine();
        QSignalSpy spy(engine.get(), &AudioEngine::devicesChanged);
        engine->probe();
        QCOMPARE(spy.count(), 1);
        // The signal carries the whole list as its one checked argument, and it must equal what
        // devices() returns afterwards.
        const QJsonObject list = spy.at(0).at(0).toJsonObject();
        QCOMPARE(list, engine->devices());
        QCOMPARE(list.keys(), QStringList({"0", "1"}));
        QCOMPARE(list.value("0").toObject(),
            QJsonObject({{"name", "Mic"}, {"probed", true}, {"sampleRates", QJsonArray({44100, 48000})},
                {"inputChannels", 2}, {"outputChannels", 0}, {"isDefaultInput", true},
                {"isDefaultOutput", false}, {"isInput", true}, {"isOutput", false}}));
        const QJsonObject speakers = list.value("1").toObject();
        // The two bytes C3 A9 are one character in UTF-8. Reading the name as Latin-1 would give
        // two characters and fail here.
        QCOMPARE(speakers.value("name").toString(), QString::fromUtf8("Speakers \xc3\xa9"));
        QCOMPARE(speakers.value("isOutput").toBool(), true);
        QCOMPARE(speakers.value("isInput").toBool(), false);
    }

    void keysFollowTextOrder()
    {
        std::vector<RtAudio::DeviceInfo> devices;
        // Twelve devices are needed to show the effect: QJsonObject sorts its keys as text, so
        // "10" and "11" come before "2" and "9" is last. With ten or fewer, text order and number
        // order agree. Code that walks the list must not take its order for the device order.
        for (int i = 0; i < 12; ++i)
            devices.push_back(FakeAudioBackend::device("Device " + std::to_string(i), 2, 2));
        FakeAudioBackend::setDevices(devices);
        startEngine();
        engine->probe();
        const QStringList keys = engine->devices().keys();
        QCOMPARE(keys.mid(0, 4), QStringList({"0", "1", "10", "11"}));
        QCOMPARE(keys.last(), QString("9"));
    }

    void unprobeableDeviceIsLeftOut()
    {
        FakeAudioBackend::setDevices({FakeAudioBackend::device("A", 2, 2),
            FakeAudioBackend::device("B", 2, 2), FakeAudioBackend::device("C", 2, 2)});
        FakeAudioBackend::setUnprobeable(1);
        startEngine();
        // Qt Test fails the test if an announced message never comes, so this also checks that the
        // failed query is logged.
        QTest::ignoreMessage(QtWarningMsg, "void AudioEngine::probe()");
        engine->probe();
        // The key stays the library's index: with device 1 missing, C is still "2" and does not
        // move up to "1".
        QCOMPARE(engine->devices().keys(), QStringList({"0", "2"}));
    }

    // A device the library could not read this time (the server did not take
    // the query, or the list changed between the count and the query) keeps
    // its last description; one never read is left out.
    void unreadableDeviceKeepsItsLastDescription_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("empty description") << false;
        QTest::newRow("query fails") << true;
    }

    void unreadableDeviceKeepsItsLastDescription()
    {
        QFETCH(bool, throws);
        // Sets one kind of failure and clears the other, -1 meaning no device. With throws set,
        // cannotRead(2) makes the query of device 2 fail; without it, device 2 gives an empty
        // description. cannotRead(-1) clears both. An announced warning covers one message, so
        // this is called anew before a probe that is to fail.
        const auto cannotRead = [throws](int index) {
            FakeAudioBackend::setUnprobeable(throws ? index : -1);
            FakeAudioBackend::setUnreadable(throws ? -1 : index);
            if (throws && index >= 0)
                QTest::ignoreMessage(QtWarningMsg, "void AudioEngine::probe()");
        };
        FakeAudioBackend::setDevices({FakeAudioBackend::device("A", 2, 2),
            FakeAudioBackend::device("B", 0, 2), FakeAudioBackend::device("C", 2, 2)});
        startEngine();
        QSignalSpy spy(engine.get(), &AudioEngine::devicesChanged);
        // Device 2 fails on the very first probe, so there is no earlier description to fall back
        // on and the list holds "0" and "1".
        cannotRead(2);
        engine->probe();
        QCOMPARE(engine->devices().keys(), QStringList({"0", "1"}));
        cannotRead(-1);
        engine->probe();
        const QJsonObject known = engine->devices();
        QCOMPARE(known.keys(), QStringList({"0", "1", "2"}));
        QCOMPARE(spy.count(), 2);

        // B was read by the probe before, so now its old description stands in and the list
        // compares equal.
        cannotRead(1);
        engine->probe();
        QCOMPARE(engine->devices(), known);
        QCOMPARE(spy.count(), 2); // nothing to announce

        cannotRead(-1);
        // A shorter device list is a real removal, not a failed read, so the kept descriptions
        // must go as well and the change is announced.
        FakeAudioBackend::setDevices({FakeAudioBackend::device("A", 2, 2)}); // B and C gone for real
        engine->probe();
        QCOMPARE(engine->devices().keys(), QStringList({"0"}));
        QCOMPARE(spy.count(), 3);
    }

    // A query of the count that the sound server did not take, while the
    // devices are being read, takes none of them from the list.
    void countFailingMidwayLeavesTheListWhole()
    {
        FakeAudioBackend::setDevices({FakeAudioBackend::device("A", 2, 2),
            FakeAudioBackend::device("B", 0, 2), FakeAudioBackend::device("C", 2, 2)});
        startEngine();
        engine->probe();
        const QJsonObject known = engine->devices();
        QCOMPARE(known.keys(), QStringList({"0", "1", "2"}));
        // Attached after the first probe, whose announcement would otherwise be counted.
        QSignalSpy spy(engine.get(), &AudioEngine::devicesChanged);
        // Moves the failure through the probe: the count turns empty after one, then two, then
        // three queries, and each time the list must come out unchanged.
        for (int counts = 1; counts <= 3; ++counts) {
            FakeAudioBackend::setCountEmptyAfter(counts);
            engine->probe();
            QCOMPARE(engine->devices(), known);
        }
        QCOMPARE(spy.count(), 0);
    }

    void announcesOnlyChanges()
    {
        startEngine();
        QSignalSpy spy(engine.get(), &AudioEngine::devicesChanged);
        engine->probe(); // no device at all: equal to the empty start
        QCOMPARE(spy.count(), 0);

        FakeAudioBackend::setDevices({FakeAudioBackend::device("A", 2, 2, true, true)});
        engine->probe();
        engine->probe();
        QCOMPARE(spy.count(), 1);

        // Name, index and channels are as before; a changed default flag alone has to count as a
        // change.
        FakeAudioBackend::setDevices({FakeAudioBackend::device("A", 2, 2, false, true)}); // new default input
        engine->probe();
        QCOMPARE(spy.count(), 2);

        FakeAudioBackend::setDevices({});
        engine->probe();
        QCOMPARE(spy.count(), 3);
        // Losing the last device is announced too, with an empty object.
        QVERIFY(spy.last().at(0).toJsonObject().isEmpty());
    }

    void findDeviceMatchesExactName()
    {
        FakeAudioBackend::setDevices({FakeAudioBackend::device("Card", 2, 2),
            FakeAudioBackend::device("card", 2, 2), FakeAudioBackend::device("Card", 2, 2)});
        startEngine();
        // Two devices are called "Card", at 0 and 2, and the lower index wins. The lookup minds
        // case, and "Car" shows that the beginning of a name is not enough.
        QCOMPARE(engine->findDevice("Card"), 0u);
        QCOMPARE(engine->findDevice("card"), 1u);
        QCOMPARE(engine->findDevice("Car"), AudioEngine::noDevice);
    }

    // The list a stream's devices were chosen from still names a device the
    // library cannot read at the moment the stream opens.
    void findDeviceTakesAnUnreadableDeviceAsLastProbed_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("empty description") << false;
        QTest::newRow("query fails") << true;
    }

    void findDeviceTakesAnUnreadableDeviceAsLastProbed()
    {
        QFETCH(bool, throws);
        FakeAudioBackend::setDevices(
            {FakeAudioBackend::device("A", 2, 2), FakeAudioBackend::device("B", 2, 2)});
        startEngine();
        // This probe gives the engine the description of A that it falls back on once device 0
        // cannot be read.
        engine->probe();
        FakeAudioBackend::setUnprobeable(throws ? 0 : -1);
        FakeAudioBackend::setUnreadable(throws ? -1 : 0);
        QCOMPARE(engine->findDevice("A"), 0u);
        // The unreadable device keeps its place in the numbering, so B is still 1.
        QCOMPARE(engine->findDevice("B"), 1u);
        QCOMPARE(engine->findDevice("C"), AudioEngine::noDevice);
    }

    void opensTheFixedFormat_data()
    {
        QTest::addColumn<int>("inputChannels");
        QTest::newRow("mono input") << 1;
        QTest::newRow("stereo input") << 2;
        // This row still names "In" as the input device; the channel count of 0 is what makes the
        // stream output only.
        QTest::newRow("output only") << 0;
    }

    void opensTheFixedFormat()
    {
        QFETCH(int, inputChannels);
        FakeAudioBackend::setDevices(
            {FakeAudioBackend::device("In", 4, 0), FakeAudioBackend::device("Out", 0, 4)});
        startEngine();
        // Each device name is followed by its first channel and its channel count. First channel 2
        // with a count of 2 takes channels 2 and 3 of the four, so an offset lost on the way would
        // show.
        engine->startStream("In", 2, inputChannels, "Out", 2, 2);
        QVERIFY(FakeAudioBackend::streamRunning());
        const auto opens = FakeAudioBackend::opens();
        QCOMPARE(opens.size(), size_t(1));
        const auto& open = opens.front();
        QCOMPARE(open.outputDevice, 1u);
        QCOMPARE(open.outputChannels, 2u);
        QCOMPARE(open.firstOutputChannel, 2u);
        QCOMPARE(open.hasInput, inputChannels > 0);
        if (inputChannels > 0) {
            QCOMPARE(open.inputDevice, 0u);
            QCOMPARE(open.inputChannels, unsigned(inputChannels));
            QCOMPARE(open.firstInputChannel, 2u);
        }
        QCOMPARE(open.format, RTAUDIO_SINT16);
        QCOMPARE(open.sampleRate, 48000u);
        QCOMPARE(open.bufferFrames, 128u);
        QCOMPARE(open.flags, RtAudioStreamFlags(RTAUDIO_SCHEDULE_REALTIME));

        engine->stopStream();
        QCOMPARE(FakeAudioBackend::closes(), 1);
        engine->stopStream(); // nothing open: nothing happens
        QCOMPARE(FakeAudioBackend::closes(), 1);
    }

    void unknownDeviceFailsToStart()
    {
        FakeAudioBackend::setDevices({FakeAudioBackend::device("Card", 2, 2)});
        startEngine();
        // The input device exists and the output device does not, so the error expected in the log
        // is the library's own text about the output parameter.
        engine->startStream("Card", 0, 1, "Gone", 0, 2);
        QVERIFY(!FakeAudioBackend::streamRunning());
        QVERIFY(logger.console().contains("AudioEngine - Failed to start stream: RtApi::openStream: output "
                                          "device parameter value is invalid.\n"));
    }

    // A start that failed is tried again after every probe, logged once, until
    // the stream starts; a stop ends the tries.
    void failedStartIsTriedAgain()
    {
        FakeAudioBackend::setDevices({FakeAudioBackend::device("Card", 2, 2)});
        startEngine();
        const int logged = logger.console().count("Failed to start stream");
        // This start and the two retries below make the 3 failed attempts named in the later
        // message, yet they add one failure line to the log.
        engine->startStream("Card", 0, 1, "Later", 0, 2);
        engine->retryStream();
        engine->retryStream();
        QVERIFY(!FakeAudioBackend::streamRunning());
        QCOMPARE(logger.console().count("Failed to start stream"), logged + 1);

        FakeAudioBackend::setDevices(
            {FakeAudioBackend::device("Card", 2, 2), FakeAudioBackend::device("Later", 0, 2)});
        engine->retryStream();
        QVERIFY(FakeAudioBackend::streamRunning());
        // The failed attempts left no entry here: the first recorded opening is the one that
        // succeeded.
        QCOMPARE(FakeAudioBackend::opens().size(), size_t(1));
        QCOMPARE(FakeAudioBackend::opens().back().outputDevice, 1u);
        QVERIFY(logger.console().contains("AudioEngine - The stream started after 3 failed attempts\n"));
        engine->retryStream(); // running: nothing to do
        QCOMPARE(FakeAudioBackend::opens().size(), size_t(1));

        // A new request replaces the running stream at once.
        engine->startStream("Card", 0, 1, "Card", 0, 2);
        QVERIFY(FakeAudioBackend::streamRunning());
        QCOMPARE(FakeAudioBackend::opens().size(), size_t(2));
        QCOMPARE(FakeAudioBackend::opens().back().outputDevice, 0u);

        engine->stopStream();
        engine->startStream("Card", 0, 1, "Gone", 0, 2);
        // Drops the pending request. "Gone" then appears among the devices, but the retry must not
        // open it, so the number of openings stays at 2.
        engine->stopStream();
        FakeAudioBackend::setDevices(
            {FakeAudioBackend::device("Card", 2, 2), FakeAudioBackend::device("Gone", 0, 2)});
        engine->retryStream();
        QVERIFY(!FakeAudioBackend::streamRunning());
        QCOMPARE(FakeAudioBackend::opens().size(), size_t(2));
    }

    void settledBlockLengthIsKept()
    {
        FakeAudioBackend::setDevices({FakeAudioBackend::device("Card", 2, 2)});
        // The library may settle on another block length than the one asked for. The engine asks
        // for 128, gets 256, and has to report 256.
        FakeAudioBackend::setSettledBlockLength(256);
        startEngine();
        engine->startStream("Card", 0, 1, "Card", 0, 2);
        QCOMPARE(engine->bufferFrames(), 256u);
    }

    void modeDispatch_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("session");
        QTest::addColumn<int>("expectedSession");
        QTest::addColumn<int>("expectedInputTest");
        QTest::addColumn<int>("expectedOutputTest");
        QTest::addColumn<int>("expectedSample"); // every output sample, after the player's addition

        // The renderer adds this constant to each sample after the kernel's part. A row without a
        // sound of its own therefore expects just the constant, which shows both that the block
        // was cleared and that the renderer ran.
        const int add = RecordingAudioProcessor::rendererAddition;
        QTest::newRow("session") << 0 << false << 1 << 0 << 0 << RecordingAudioProcessor::sessionMarker + add;
        QTest::newRow("input test") << 1 << false << 0 << 1 << 0 << add;
        QTest::newRow("output test") << 2 << false << 0 << 0 << 1
                                     << RecordingAudioProcessor::outputTestMarker + add;
        QTest::newRow("silence") << 3 << false << 0 << 0 << 0 << add;
        // A number that is no known mode behaves like silence.
        QTest::newRow("unknown mode") << 9 << false << 0 << 0 << 0 << add;
        // An active session overrides the stored mode: the block goes to the session and the input
        // test gets none.
        QTest::newRow("input test during a session")
            << 1 << true << 1 << 0 << 0 << RecordingAudioProcessor::sessionMarker + add;
        QTest::newRow("silence during a session")
            << 3 << true << 1 << 0 << 0 << RecordingAudioProcessor::sessionMarker + add;
    }

    // Each block goes to the kernel by mode and then to the player; the output
    // block is never left as the library handed it over.
    void modeDispatch()
    {
        QFETCH(int, mode);
        QFETCH(bool, session);
        QFETCH(int, expectedSession);
        QFETCH(int, expectedInputTest);
        QFETCH(int, expectedOutputTest);
        QFETCH(int, expectedSample);
        FakeAudioBackend::setDevices({FakeAudioBackend::device("Card", 2, 2)});
        startEngine();
        engine->setProcessor(&kernel);
        engine->setRenderer(&kernel);
        engine->startStream("Card", 0, 2, "Card", 0, 2);
        engine->setMode(mode);
        engine->setSessionActive(session);
        // While a session is active, mode() reports 0, whatever was set.
        QCOMPARE(engine->mode(), session ? 0 : mode);

        // 128 frames of 2 channels make 256 samples. The old value stands for leftovers in the
        // buffer; if the engine did not overwrite them, they would show in the sample check.
        std::vector<int16_t> output(256, -1234); // the previous block
        std::vector<int16_t> input(256, 5);
        FakeAudioBackend::runBlock(output.data(), input.data(), 128);
        QCOMPARE(kernel.sessionBlocks.load(), expectedSession);
        QCOMPARE(kernel.inputTestBlocks.load(), expectedInputTest);
        QCOMPARE(kernel.outputTestBlocks.load(), expectedOutputTest);
        QCOMPARE(kernel.renderedBlocks.load(), 1);
        QVERIFY(std::all_of(output.begin(), output.end(), [&](int16_t s) { return s == expectedSample; }));

        engine->setSessionActive(false);
        QCOMPARE(engine->mode(), mode); // the stored mode applies again
    }

    void outputOnlyStreamPassesNoInput()
    {
        FakeAudioBackend::setDevices({FakeAudioBackend::device("Card", 2, 2)});
        startEngine();
        engine->setProcessor(&kernel);
        // No input device and 0 input channels. The block is then run with a null input pointer,
        // and the kernel must be told of 0 channels and no input.
        engine->startStream("", 0, 0, "Card", 0, 2);
        engine->setSessionActive(true);
        std::vector<int16_t> output(256);
        FakeAudioBackend::runBlock(output.data(), nullptr, 128);
        QCOMPARE(kernel.sessionBlocks.load(), 1);
        QCOMPARE(kernel.lastInputChannels.load(), 0);
        QCOMPARE(kernel.lastInputPresent.load(), false);
    }

    void noKernelPlaysSilence()
    {
        FakeAudioBackend::setDevices({FakeAudioBackend::device("Card", 2, 2)});
        startEngine();
        engine->startStream("Card", 0, 1, "Card", 0, 2);
        // Neither processor nor renderer is set, so even the mode that would play a test sound has
        // to turn the 999s into zeros.
        engine->setMode(AudioEngine::OutputTestMode);
        std::vector<int16_t> output(256, 999);
        // One input channel this time, so 128 frames are 128 samples.
        std::vector<int16_t> input(128, 5);
        FakeAudioBackend::runBlock(output.data(), input.data(), 128);
        QVERIFY(std::all_of(output.begin(), output.end(), [](int16_t s) { return s == 0; }));
    }

    void setModeAlwaysAnnounces()
    {
        startEngine();
        QSignalSpy spy(engine.get(), &AudioEngine::modeChanged);
        QCOMPARE(engine->mode(), int(AudioEngine::SilenceMode));
        // SilenceMode is already the mode of a new engine, yet both calls must emit modeChanged,
        // unlike devicesChanged, which is held back when nothing differs.
        engine->setMode(AudioEngine::SilenceMode);
        engine->setMode(AudioEngine::SilenceMode);
        QCOMPARE(spy.count(), 2);
    }
};

// Creates a QCoreApplication, so no display is needed. The Q_OBJECT class is defined in a source
// file, which is why moc's output is included after it.
QTEST_GUILESS_MAIN(AudioEngineTest)
#include "AudioEngineTest.moc"
