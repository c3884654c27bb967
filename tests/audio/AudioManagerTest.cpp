/*
 * Drives an AudioManager against a fake audio backend and checks its device lists, the selection
 * it makes and stores, the streams it opens, and how it shuts down. A device list given to the
 * fake is probed on the engine thread, the result comes back as a signal, and the stream restarts
 * that follow are queued on the engine thread, where the fake records each open and close. Tests
 * therefore wait for a signal or a number of opens before they compare anything. Settings, fake
 * and logger are shared by the helpers and set up anew around each test; stored selections have to
 * be written before the manager is built.
 */
#include "audio/AudioManager.h"

#include "app/Logger.h"
#include "audio/AudioEngine.h"
#include "support/FakeAudioBackend.h"
#include "support/RecordingAudioProcessor.h"

#include <QDeadlineTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

using Open = FakeAudioBackend::StreamOpen;

namespace {
// A kernel whose session block waits, inside it, until the test lets it go.
// The flags are the test's, so that they outlive the kernel.
class StallingAudioProcessor : public RecordingAudioProcessor
{
public:
    // Takes pointers to flags owned by the test, which must stay alive until the last block has
    // left processSession().
    StallingAudioProcessor(std::atomic<bool>* inside, std::atomic<bool>* release, std::atomic<bool>* ended)
        : inside(inside)
        , release(release)
        , ended(ended)
    {
    }

    // Runs on whichever thread plays the stream callback. It reports its entry first, then polls
    // every half millisecond, so the test can hold a block inside the kernel for as long as it
    // needs.
    void processSession(int16_t* output, int16_t* input, int frames, int inputChannels) override
    {
        inside->store(true);
        while (!release->load())
            QThread::usleep(500);
        RecordingAudioProcessor::processSession(output, input, frames, inputChannels);
        // Stored last, after the base class has finished with the kernel's members: once this
        // reads true, the block has no more use for the kernel.
        ended->store(true);
    }

private:
    // Atomic because the callback thread and the test's threads read and write the flags at the
    // same time without a lock.
    std::atomic<bool>* inside;
    std::atomic<bool>* release;
    std::atomic<bool>* ended;
};
} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each one and around
// each data row; a slot ending in _data supplies the rows for its namesake. The helpers sit in the
// plain private section so that they are not taken for tests.
class AudioManagerTest : public QObject
{
    Q_OBJECT

private:
    // Declared before the manager, so that it is destroyed after it: the manager still logs while
    // it is being destroyed.
    std::unique_ptr<Logger> logger;
    std::unique_ptr<AudioManager> manager;

    // Kept out of init() so that a test can first write settings, or build a manager around its
    // own kernel instead.
    void makeManager() { manager = std::make_unique<AudioManager>(); }

    // The engine probes the fake devices on its own thread and announces them.
    void announce(const std::vector<RtAudio::DeviceInfo>& devices)
    {
        // An existing manager is kept, so a second call in one test acts as a change of devices on
        // a running program.
        if (!manager)
            makeManager();
        FakeAudioBackend::setDevices(devices);
        // The spy is attached before the probe is queued, so that the answer cannot arrive unseen.
        QSignalSpy spy(manager.get(), &AudioManager::outputDevicesChanged);
        QMetaObject::invokeMethod(manager->audioEngine(), "probe", Qt::QueuedConnection);
        // The wait runs this thread's event loop, through which a signal from the engine thread is
        // delivered. On a timeout QVERIFY leaves this helper alone: the failure is recorded, but
        // the calling test goes on.
        QVERIFY(spy.wait(5000));
    }

    // Waits until the engine thread has handled the queued restarts.
    std::vector<Open> opensAfter(size_t count)
    {
        (void)QTest::qWaitFor([count] { return FakeAudioBackend::opens().size() >= count; }, 5000);
        // The count is the total since the start of the test, not since the last call, so each
        // restart raises the number to ask for by one.
        QTest::qWait(20); // and no further one
        std::vector<Open> opens = FakeAudioBackend::opens();
        // QFAIL contains a bare return and cannot be used in a function with a result, so the
        // failure is recorded through qFail directly.
        if (opens.size() != count) {
            QTest::qFail(
                qPrintable(QStringLiteral("%1 streams opened, %2 expected").arg(opens.size()).arg(count)),
                __FILE__, __LINE__);
            // Pads or cuts the list to the promised length, so that a caller's index stays valid
            // after a failure: with one stream opened and two expected, opensAfter(2)[1] reads a
            // default entry instead of running past the end.
            opens.resize(count);
        }
        return opens;
    }

    QString console() const { return logger->console(); }

private Q_SLOTS:
    void init()
    {
        // A device or channel stored by an earlier test would otherwise steer the choice made in
        // this one.
        QSettings().clear();
        FakeAudioBackend::install();
        logger = std::make_unique<Logger>();
    }

    void cleanup()
    {
        // The manager has to go first: stopping its engine closes the stream through the fake and
        // can write to the log.
        manager.reset();
        FakeAudioBackend::uninstall();
        logger.reset();
    }

    // Input labels list the single channels first and the pairs after them; output labels are
    // pairs only. The position in the list is the channel index that the manager selects and
    // stores.
    void channelLabels_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QStringList>("outputs");
        QTest::newRow("none") << 0 << QStringList() << QStringList();
        QTest::newRow("1") << 1 << QStringList({"1"}) << QStringList();
        QTest::newRow("2") << 2 << QStringList({"1", "2", "1/2"}) << QStringList({"1/2"});
        // The third channel has no partner, so it appears as a single input but in no pair, and
        // the output list is the same as for two channels.
        QTest::newRow("3") << 3 << QStringList({"1", "2", "3", "1/2"}) << QStringList({"1/2"});
        QTest::newRow("4") << 4 << QStringList({"1", "2", "3", "4", "1/2", "3/4"})
                           << QStringList({"1/2", "3/4"});
        // Twelve singles take the indices 0 to 11 and six pairs 12 to 17, the same numbering that
        // restartArguments_data() relies on.
        QTest::newRow("12") << 12
                            << QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12",
                                   "1/2", "3/4", "5/6", "7/8", "9/10", "11/12"})
                            << QStringList({"1/2", "3/4", "5/6", "7/8", "9/10", "11/12"});
    }

    void channelLabels()
    {
        QFETCH(int, channels);
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, outputs);
        QCOMPARE(AudioManager::inputChannelLabels(channels), inputs);
        QCOMPARE(AudioManager::outputChannelLabels(channels), outputs);
    }

    void firstStartTakesTheDefaultsAndStartsOnce()
    {
        // The default device is second in the list, so choosing it shows that the default flags
        // decide and not the position. Mic has no outputs and Speakers no inputs, so each is
        // missing from one of the two lists.
        announce(
            {FakeAudioBackend::device("Mic", 2, 0), FakeAudioBackend::device("Headset", 1, 2, true, true),
                FakeAudioBackend::device("Speakers", 0, 2)});
        QCOMPARE(manager->inputDevices(), QStringList({"Mic", "Headset"}));
        QCOMPARE(manager->outputDevices(), QStringList({"Headset", "Speakers"}));
        QCOMPARE(manager->inputDeviceName(), QString("Headset"));
        QCOMPARE(manager->outputDeviceName(), QString("Headset"));
        QCOMPARE(manager->inputDeviceChannels(), QStringList({"1"}));
        QCOMPARE(manager->outputDeviceChannels(), QStringList({"1/2"}));
        QCOMPARE(manager->inputChannel(), 0);
        QCOMPARE(manager->outputChannel(), 0);
        QSettings settings;
        QCOMPARE(settings.value("audioManager/inputDeviceName").toString(), QString("Headset"));
        QCOMPARE(settings.value("audioManager/outputDeviceName").toString(), QString("Headset"));
        QCOMPARE(settings.value("audioManager/inputChannel").toInt(), 0);
        QCOMPARE(settings.value("audioManager/outputChannel").toInt(), 0);
        // The quotes are empty because no device name was stored.
        QVERIFY(console().contains(
            "AudioManager - '' is not available, falling back to default input 'Headset'\n"));
        QVERIFY(console().contains(
            "AudioManager - '' is not available, falling back to default output 'Headset'\n"));

        const auto opens = opensAfter(1);
        // Devices are opened by their position in the announced list: Headset is number 1, counted
        // from 0.
        QCOMPARE(opens[0].inputDevice, 1u);
        QCOMPARE(opens[0].firstInputChannel, 0u);
        QCOMPARE(opens[0].inputChannels, 1u);
        QCOMPARE(opens[0].outputDevice, 1u);
        QCOMPARE(opens[0].firstOutputChannel, 0u);
        QCOMPARE(opens[0].outputChannels, 2u);
        // Leaves time for a second restart that might still be queued on the engine thread.
        QTest::qWait(100);
        QCOMPARE(FakeAudioBackend::opens().size(), size_t(1)); // one stream, not one per device
        QVERIFY(!console().contains("Failed to start stream"));
    }

    // The lists follow the device numbers compared as text, so "10" comes before "2". Eleven
    // devices are needed to reach a two-digit number and tell this from numeric order.
    void compatibleDevicesInKeyOrder()
    {
        std::vector<RtAudio::DeviceInfo> devices;
        for (int i = 0; i < 11; ++i)
            devices.push_back(FakeAudioBackend::device("Filler " + std::to_string(i), 0, 0));
        // Offers 44100 and 96000 but not 48000, which is enough to be turned down.
        devices[0] = FakeAudioBackend::device("Old rates", 2, 2, false, false, {44100, 96000});
        devices[1] = FakeAudioBackend::device("Unprobed", 2, 2);
        devices[1].probed = false;
        devices[2] = FakeAudioBackend::device("Two", 2, 2);
        // One output channel makes no pair, so this device is listed for input only.
        devices[3] = FakeAudioBackend::device("Mono out", 1, 1);
        devices[4] = FakeAudioBackend::device("Twin", 2, 0);
        devices[5] = FakeAudioBackend::device("Twin", 4, 2);
        devices[10] = FakeAudioBackend::device("Ten", 2, 2);
        announce(devices);

        // These are the devices 10, 2, 3, 4 and 5. Numbers 0 and 1 are incompatible, and the
        // fillers 6 to 9 have no channels, so they appear in neither list.
        QCOMPARE(manager->inputDevices(), QStringList({"Ten", "Two", "Mono out", "Twin", "Twin"}));
        QCOMPARE(manager->outputDevices(), QStringList({"Ten", "Two", "Twin"}));
        QVERIFY(console().contains(
            "AudioManager - Probing: Old rates [0]\nAudioManager - Old rates is incompatible\n"));
        QVERIFY(console().contains("AudioManager - Unprobed is incompatible\n"));
        QVERIFY(console().contains("AudioManager - Ten is compatible - input channels: 2 output channels: 2 "
                                   "supported sample rates: 44100 / 48000\n"));
        // No default anywhere: the first usable devices in key order.
        QCOMPARE(manager->inputDeviceName(), QString("Ten"));
        QCOMPARE(manager->outputDeviceName(), QString("Ten"));
        // Waits for the first start, so that the second open below can only come from the
        // selection.
        opensAfter(1);

        // Of two devices with one name the first in key order is taken.
        manager->selectInputDevice("Twin");
        // Three labels mean two input channels, which is device 4; the other Twin has four inputs
        // and would give six labels.
        QCOMPARE(manager->inputDeviceChannels(), QStringList({"1", "2", "1/2"}));
        QCOMPARE(opensAfter(2)[1].inputDevice, 4u);
    }

    void storedDeviceThatIsGoneFallsBack()
    {
        // Written before announce(), which builds the manager.
        QSettings().setValue("audioManager/inputDeviceName", "Old mic");
        QSettings().setValue("audioManager/outputDeviceName", "Speakers");
        QSettings().setValue("audioManager/outputChannel", 1);
        // Card is the default for both directions, yet Speakers is kept for output: a stored name
        // that is present wins over the default flag.
        announce(
            {FakeAudioBackend::device("Speakers", 0, 4), FakeAudioBackend::device("Card", 2, 2, true, true)});
        QVERIFY(console().contains(
            "AudioManager - 'Old mic' is not available, falling back to default input 'Card'\n"));
        QVERIFY(console().contains("AudioManager - Speakers set as output device\n"));
        QCOMPARE(manager->inputDeviceName(), QString("Card"));
        // The fallback changes the selection in use but leaves the stored name, so the missing
        // device can be recognised when it comes back.
        QCOMPARE(QSettings().value("audioManager/inputDeviceName").toString(), QString("Old mic"));
        QCOMPARE(manager->outputChannel(), 1);
        // Output index 1 is the pair "3/4", whose first channel is 2 when counted from 0.
        QCOMPARE(opensAfter(1)[0].firstOutputChannel, 2u);
    }

    // A device that is missing for a while (unplugged, or a sound server too
    // busy to describe it) is stood in for, and taken again, with its channels,
    // once it is listed again.
    void storedDeviceIsTakenAgainWhenItReturns()
    {
        QSettings().setValue("audioManager/inputDeviceName", "Interface");
        QSettings().setValue("audioManager/outputDeviceName", "Interface");
        QSettings().setValue("audioManager/inputChannel", 3);
        QSettings().setValue("audioManager/outputChannel", 1);
        const auto card = FakeAudioBackend::device("Card", 2, 2, true, true);
        announce({card});
        QCOMPARE(manager->inputDeviceName(), QString("Card"));
        QCOMPARE(manager->outputDeviceName(), QString("Card"));
        QCOMPARE(manager->inputChannel(), 0);
        QCOMPARE(manager->outputChannel(), 0);
        QCOMPARE(opensAfter(1)[0].inputDevice, 0u);
        QSettings settings;
        QCOMPARE(settings.value("audioManager/inputDeviceName").toString(), QString("Interface"));
        QCOMPARE(settings.value("audioManager/outputDeviceName").toString(), QString("Interface"));
        QCOMPARE(settings.value("audioManager/inputChannel").toInt(), 3);
        QCOMPARE(settings.value("audioManager/outputChannel").toInt(), 1);

        // Card is still present and still the default, so the return to Interface comes from the
        // stored name alone.
        announce({card, FakeAudioBackend::device("Interface", 4, 4)});
        QCOMPARE(manager->inputDeviceName(), QString("Interface"));
        QCOMPARE(manager->outputDeviceName(), QString("Interface"));
        QCOMPARE(manager->inputChannel(), 3);
        QCOMPARE(manager->outputChannel(), 1);
        // The change of selection has opened a second stream. Input index 3 is the single channel
        // "4", first channel 3; output index 1 is "3/4", first channel 2.
        const Open reopened = opensAfter(2)[1];
        QCOMPARE(reopened.inputDevice, 1u);
        QCOMPARE(reopened.firstInputChannel, 3u);
        QCOMPARE(reopened.outputDevice, 1u);
        QCOMPARE(reopened.firstOutputChannel, 2u);
    }

    void storedChannelThatIsGoneFallsBack()
    {
        // Two inputs give three labels, indices 0 to 2, so 5 is out of range.
        QSettings().setValue("audioManager/inputChannel", 5);
        announce({FakeAudioBackend::device("Card", 2, 2, true, true)});
        QVERIFY(
            console().contains("AudioManager - Input channel is not available. Falling back to channel 0\n"));
        QCOMPARE(manager->inputChannel(), 0);
        // No device is being stood in for here, so the corrected index replaces the stored one,
        // unlike in the test above.
        QCOMPARE(QSettings().value("audioManager/inputChannel").toInt(), 0);
    }

    void withoutInputTheStreamIsOutputOnly()
    {
        announce({FakeAudioBackend::device("Speakers", 0, 2, false, true)});
        QCOMPARE(manager->inputDeviceName(), QString());
        QVERIFY(manager->inputDeviceChannels().isEmpty());
        QCOMPARE(manager->inputChannelCount(), 0);
        // Even index 0 is outside an empty label list, so the fallback is logged although the
        // channel stays 0.
        QVERIFY(
            console().contains("AudioManager - Input channel is not available. Falling back to channel 0\n"));
        const auto opens = opensAfter(1);
        QVERIFY(!opens[0].hasInput);
        QCOMPARE(opens[0].outputDevice, 0u);
    }

    void withoutCompatibleDevicesNothingIsTouched()
    {
        // The spy needs a manager before announce() would make one, so it is built here to catch
        // the signals of the first probe too.
        QSignalSpy channels(manager ? manager.get() : (makeManager(), manager.get()),
            &AudioManager::inputDeviceChannelsChanged);
        // Flagged as default and with channels both ways, but without 48000 among its rates, so
        // the default flag does not rescue it.
        announce({FakeAudioBackend::device("Old", 2, 2, true, true, {44100})});
        QVERIFY(manager->inputDevices().isEmpty());
        QVERIFY(manager->outputDevices().isEmpty());
        QCOMPARE(manager->inputDeviceName(), QString());
        QCOMPARE(channels.count(), 1); // the list's own announcement only
        QTest::qWait(100);
        QVERIFY(FakeAudioBackend::opens().empty());
    }

    // For the twelve inputs of the device, indices 0 to 11 open one channel at that offset and 12
    // to 17 open a pair. Output index n starts at channel 2n.
    void restartArguments_data()
    {
        QTest::addColumn<int>("inputChannel");
        QTest::addColumn<int>("outputChannel");
        QTest::addColumn<unsigned>("firstInput");
        QTest::addColumn<unsigned>("inputCount");
        QTest::addColumn<unsigned>("firstOutput");
        QTest::newRow("1 and 1/2") << 0 << 0 << 0u << 1u << 0u;
        QTest::newRow("3 and 3/4") << 2 << 1 << 2u << 1u << 2u;
        QTest::newRow("12 and 5/6") << 11 << 2 << 11u << 1u << 4u;
        QTest::newRow("1/2") << 12 << 0 << 0u << 2u << 0u;
        // Index 13 is the second pair: (13 - 12) * 2 = 2 is its first channel, and two channels
        // are opened.
        QTest::newRow("3/4") << 13 << 0 << 2u << 2u << 0u;
        QTest::newRow("11/12 and 11/12") << 17 << 5 << 10u << 2u << 10u;
    }

    void restartArguments()
    {
        QFETCH(int, inputChannel);
        QFETCH(int, outputChannel);
        QFETCH(unsigned, firstInput);
        QFETCH(unsigned, inputCount);
        QFETCH(unsigned, firstOutput);
        announce({FakeAudioBackend::device("Interface", 12, 12, true, true)});
        opensAfter(1);
        manager->selectInputChannel(inputChannel);
        manager->selectOutputChannel(outputChannel);
        // One open for the start and one for each selection. The row that picks 0 and 0 expects
        // three as well, so selecting the current channel again still restarts the stream.
        const Open last = opensAfter(3).back();
        QCOMPARE(last.firstInputChannel, firstInput);
        QCOMPARE(last.inputChannels, inputCount);
        QCOMPARE(last.firstOutputChannel, firstOutput);
        QCOMPARE(last.outputChannels, 2u);
        QCOMPARE(manager->inputChannelCount(), int(inputCount));
        // Three opens but two closes, because the last stream is still running.
        QCOMPARE(FakeAudioBackend::closes(), 2); // every restart closes the stream first
    }

    void unavailableChannelFallsBackAndRestarts_data()
    {
        QTest::addColumn<int>("channel");
        // Three inputs give the labels "1", "2", "3" and "1/2", so the valid indices end at 3.
        QTest::newRow("beyond the list") << 7;
        QTest::newRow("negative") << -1;
    }

    void unavailableChannelFallsBackAndRestarts()
    {
        QFETCH(int, channel);
        announce({FakeAudioBackend::device("Card", 3, 2, true, true)});
        opensAfter(1);
        // Moves off channel 0 first, so that the fallback to 0 is a real change and has to be
        // announced.
        manager->selectInputChannel(1);
        opensAfter(2);
        // Attached after the selection above, so that its signal is not counted.
        QSignalSpy spy(manager.get(), &AudioManager::inputChannelChanged);
        manager->selectInputChannel(channel);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(manager->inputChannel(), 0);
        QCOMPARE(QSettings().value("audioManager/inputChannel").toInt(), 0);
        QVERIFY(
            console().contains("AudioManager - Input channel is not available. Falling back to channel 0\n"));
        QCOMPARE(opensAfter(3).back().firstInputChannel, 0u);
    }

    // The property setters store any index; the stream still gets a channel
    // that exists.
    void channelWrittenFromOutsideTheListStaysHarmless()
    {
        announce({FakeAudioBackend::device("Card", 2, 2, true, true)});
        opensAfter(1);
        // Unlike selectInputChannel(), the setter neither corrects the index nor restarts the
        // stream.
        manager->setInputChannel(99);
        manager->setOutputChannel(99);
        QCOMPARE(manager->inputChannel(), 99);
        QCOMPARE(QSettings().value("audioManager/inputChannel").toInt(), 99);
        // An index outside the list counts as one channel, the same number the stream is opened
        // with below.
        QCOMPARE(manager->inputChannelCount(), 1);
        // Asked for explicitly, because the setters open nothing; the unusable indices are
        // replaced by the first channel on the way to the stream.
        manager->restartStream();
        const Open last = opensAfter(2).back();
        QCOMPARE(last.firstInputChannel, 0u);
        QCOMPARE(last.inputChannels, 1u);
        QCOMPARE(last.firstOutputChannel, 0u);
    }

    // Another program's device coming or going (as a JACK client's ports do)
    // leaves the running stream alone, even when the selected device moves in
    // the list; a change to the selected device itself reopens it.
    void unrelatedDeviceChangesKeepTheStream()
    {
        announce({FakeAudioBackend::device("Card", 2, 2, true, true)});
        opensAfter(1);
        // Card moves from position 0 to 1 with its properties unchanged, so comparing positions
        // would wrongly reopen the stream.
        announce({FakeAudioBackend::device("Other program", 2, 2),
            FakeAudioBackend::device("Card", 2, 2, true, true)});
        // A restart would have been queued on the engine thread before this.
        QMetaObject::invokeMethod(
            manager->audioEngine(), [] {}, Qt::BlockingQueuedConnection);
        QCOMPARE(FakeAudioBackend::opens().size(), size_t(1));
        QCOMPARE(FakeAudioBackend::closes(), 0);
        QVERIFY(console().contains(
            "AudioManager - The selected devices are unchanged: the stream keeps running\n"));

        // Card now has four inputs instead of two, and that difference is what opens the second
        // stream.
        announce({FakeAudioBackend::device("Card", 4, 2, true, true)});
        QCOMPARE(opensAfter(2).back().inputDevice, 0u);
    }

    void settersAnnounceOnlyChangedNames()
    {
        makeManager();
        QSignalSpy spy(manager.get(), &AudioManager::outputDeviceNameChanged);
        manager->setOutputDeviceName("Card");
        // The same name again: the spy's count stays at one.
        manager->setOutputDeviceName("Card");
        QCOMPARE(spy.count(), 1);
        QVERIFY(console().contains("AudioManager - Selected output device Card\n"));
        QCOMPARE(QSettings().value("audioManager/outputDeviceName").toString(), QString("Card"));
        // A restart would be queued, so it gets a moment to show up before the list of opens is
        // checked.
        QTest::qWait(50);
        QVERIFY(FakeAudioBackend::opens().empty()); // the setters never restart
    }

    // Monitoring and the session write the same engine mode. It is read right after each call,
    // without running the event loop, so the change has to be visible at once.
    void monitoringSetsTheEngineMode()
    {
        makeManager();
        AudioEngine* engine = manager->audioEngine();
        manager->startMonitoring(AudioEngine::InputTestMode);
        QCOMPARE(engine->mode(), int(AudioEngine::InputTestMode));
        manager->setSessionActive(true);
        QCOMPARE(engine->mode(), int(AudioEngine::SessionMode));
        manager->setSessionActive(false);
        manager->startMonitoring(AudioEngine::OutputTestMode);
        QCOMPARE(engine->mode(), int(AudioEngine::OutputTestMode));
        manager->stopMonitoring();
        QCOMPARE(engine->mode(), int(AudioEngine::SilenceMode));
    }

    void kernelLearnsTheRateAndGetsTheBlocks()
    {
        RecordingAudioProcessor kernel;
        // One object plays both parts, the kernel that processes blocks and the one told the
        // sample rate.
        manager = std::make_unique<AudioManager>(nullptr, &kernel, &kernel);
        // The rate is handed over during construction, before any device is known.
        QCOMPARE(kernel.sampleRate.load(), 48000);
        announce({FakeAudioBackend::device("Card", 2, 2, true, true)});
        opensAfter(1);
        // An open can be recorded before the stream runs, so this waits for the running state as
        // well.
        QTRY_VERIFY(FakeAudioBackend::streamRunning());
        manager->setSessionActive(true);
        // For 128 frames the output holds two samples each, 256 in all, and the single input
        // channel 128.
        std::vector<int16_t> output(256), input(128);
        FakeAudioBackend::runBlock(output.data(), input.data(), 128);
        QCOMPARE(kernel.sessionBlocks.load(), 1);
        QCOMPARE(kernel.lastInputChannels.load(), 1);
        QCOMPARE(kernel.renderedBlocks.load(), 1);
        // Destroyed here and not in cleanup(), which runs after the local kernel has gone out of
        // scope.
        manager.reset(); // closes the stream on the engine thread
        QCOMPARE(FakeAudioBackend::closes(), 1);
    }

    // An audio library that never returns from closing the stream keeps no
    // one from quitting: the engine is let go after the timeout, and no block
    // reaches the kernel or the player from it any more.
    void anEngineThatCannotCloseIsLetGo()
    {
        RecordingAudioProcessor kernel;
        manager = std::make_unique<AudioManager>(nullptr, &kernel, &kernel);
        announce({FakeAudioBackend::device("Card", 2, 2, true, true)});
        opensAfter(1);
        QTRY_VERIFY(FakeAudioBackend::streamRunning());
        manager->setSessionActive(true);
        // Shortens the wait for the engine, so that the blocked close costs the test 300 ms.
        manager->setEngineStopTimeout(300);
        FakeAudioBackend::setCloseBlocked(true);
        // Returns although the close is still blocked; the engine's thread lives on in the list of
        // abandoned threads.
        manager.reset();
        QVERIFY(console().contains(QStringLiteral("AudioManager - The audio library did not close the stream "
                                                  "within 300 ms: the engine is left behind")));
        QCOMPARE(AudioManager::abandonedEngineThreads().size(), 1);

        // Filled with 5 so that the zeros checked below show that the block was silenced and not
        // merely left alone.
        std::vector<int16_t> output(256, 5), input(128);
        FakeAudioBackend::runBlock(output.data(), input.data(), 128);
        QCOMPARE(kernel.sessionBlocks.load(), 0);
        QCOMPARE(kernel.renderedBlocks.load(), 0);
        QCOMPARE(output, std::vector<int16_t>(256, 0));

        // Once the library returns, the thread ends and takes the engine with it.
        FakeAudioBackend::setCloseBlocked(false);
        QThread* thread = AudioManager::abandonedEngineThreads().takeFirst();
        // The thread must have ended before it is deleted: destroying a running QThread aborts the
        // program.
        QVERIFY(thread->wait(5000));
        delete thread;
        QCOMPARE(FakeAudioBackend::closes(), 1);
    }

    // A block still inside the kernel when the engine is let go: the manager
    // goes only after that block has left, since the kernel is freed next.
    void anEngineLetGoLeavesNoBlockInTheKernel()
    {
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        std::atomic<bool> ended{false};
        // Allocated by hand so that the test can delete it at a chosen moment, right after the
        // manager has gone.
        auto* kernel = new StallingAudioProcessor(&inside, &release, &ended);
        manager = std::make_unique<AudioManager>(nullptr, kernel, kernel);
        announce({FakeAudioBackend::device("Card", 2, 2, true, true)});
        opensAfter(1);
        QTRY_VERIFY(FakeAudioBackend::streamRunning());
        manager->setSessionActive(true);
        manager->setEngineStopTimeout(300);
        FakeAudioBackend::setCloseBlocked(true);

        // Plays the audio library's callback thread; it stays inside runBlock() until the release
        // flag is set.
        std::thread callback([] {
            std::vector<int16_t> output(256), input(128);
            FakeAudioBackend::runBlock(output.data(), input.data(), 128);
        });
        // Destroying the manager before the block is inside would not exercise the wait at all.
        QTRY_VERIFY(inside.load());
        // Lets the block go a while after the engine was let go: a manager
        // that did not wait for it would be gone by then.
        std::thread releaser([this, &release] {
            (void)QTest::qWaitFor(
                [this] { return console().contains(QStringLiteral("left behind")); }, 10000);
            // The log line appears once the timeout is over, so the block is held 200 ms beyond
            // it.
            QThread::msleep(200);
            release.store(true);
        });
        manager.reset();
        // Read before the release below, so it is true only if the block ended while the manager
        // was being destroyed.
        const bool endedBeforeTheManager = ended.load();
        // Frees the block even if the manager did not wait for it, so that the joins come to an
        // end.
        release.store(true);
        releaser.join();
        callback.join();
        delete kernel; // as the controller does next
        // Checked after both joins, because a failing QVERIFY returns at once and destroying a
        // joinable std::thread terminates the program.
        QVERIFY(endedBeforeTheManager);

        // A block after it reaches nothing.
        std::vector<int16_t> output(256, 5), input(128);
        // The kernel is already deleted, so this block has to be answered with silence without
        // calling it.
        FakeAudioBackend::runBlock(output.data(), input.data(), 128);
        QCOMPARE(output, std::vector<int16_t>(256, 0));

        // Lets the engine's thread finish, so that it does not run on into the next test.
        FakeAudioBackend::setCloseBlocked(false);
        QThread* thread = AudioManager::abandonedEngineThreads().takeFirst();
        QVERIFY(thread->wait(5000));
        delete thread;
    }
};

// Supplies a main() with a QCoreApplication, enough for queued calls and timers without a display.
QTEST_GUILESS_MAIN(AudioManagerTest)
#include "AudioManagerTest.moc"
