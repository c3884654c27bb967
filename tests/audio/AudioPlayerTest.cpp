// The sound-effect player writing into synthetic output blocks, as the stream
// callback would: the built-in sounds, repetitions, looping until stopped, the
// later slot winning, a new volume on replay, and the sounds that cannot load.
#include "audio/AudioPlayer.h"

#include "recording/AudioFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <array>
#include <cmath>
#include <sndfile.h>
#include <vector>

namespace {

// Each frame is a left and a right sample, so a block holds 256 values and frame i starts at index
// 2 * i.
constexpr int blockFrames = 128;
constexpr int16_t untouched = 1234; // what the kernel left in the block

using Block = std::array<int16_t, blockFrames * 2>;

// The marker is not zero, so a player that writes silence can be told from one that leaves the
// block alone.
Block kernelBlock()
{
    Block block;
    block.fill(untouched);
    return block;
}

} // namespace

// Each test calls render() itself in place of a running stream, so playback advances by exactly
// 128 frames a call and positions can be worked out by hand.
class AudioPlayerTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the run and removed together with this object.
    QTemporaryDir folder;

    // A mono float WAV at 48000 Hz holding exactly these (full-scale) samples.
    QString sound(const QString& name, const std::vector<float>& samples)
    {
        const QString path = folder.filePath(name);
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        // Floats keep values such as 1.0 and -0.5 exact, so the expected output can be calculated
        // without rounding in the file.
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
        // An empty name is returned when the file cannot be created; there is then no sound to
        // play for the caller.
        if (!file)
            return QString();
        sf_write_float(file, samples.data(), sf_count_t(samples.size()));
        sf_close(file);
        return path;
    }

    static Block render(AudioPlayer& player)
    {
        Block block = kernelBlock();
        player.render(block.data(), blockFrames);
        return block;
    }

private Q_SLOTS:
    // Qt Test runs none of the tests when initTestCase() fails, so no sound is written to a folder
    // that does not exist.
    void initTestCase() { QVERIFY(folder.isValid()); }

    void builtInSoundPlaysOnceAndAgainWithoutDecoding()
    {
        AudioPlayer player;
        // Set before the first play, because a sound is converted to this rate when it is loaded.
        player.setSampleRate(48000);
        player.play("qrc:/sounds/in-sound.wav", 0.5f, 1);
        QCOMPARE(player.slotOf("qrc:/sounds/in-sound.wav"), 0);
        // Both spellings of a resource path lead to the same slot.
        QCOMPARE(player.slotOf(":/sounds/in-sound.wav"), 0);
        // Loaded sounds are child objects of the player, so counting them shows how often a file
        // was decoded.
        QCOMPARE(player.findChildren<AudioFile*>().size(), 1);

        // 0.48 s at 44100 Hz is 23040 frames at 48000 Hz: 180 blocks, then nothing.
        for (int pass = 0; pass < 2; ++pass) {
            int loudest = 0;
            int blocks = 0;
            // The limit of 1000 blocks ends the loop if the sound never stops.
            while (player.isPlaying("qrc:/sounds/in-sound.wav") && blocks < 1000) {
                const Block block = render(player);
                for (int i = 0; i < blockFrames; ++i) {
                    QCOMPARE(block[2 * i], block[2 * i + 1]);
                    loudest = std::max(loudest, std::abs(int(block[2 * i])));
                }
                ++blocks;
            }
            QCOMPARE(blocks, 180);
            // Half of 32767 is 16383.5, and the fraction is cut off.
            QCOMPARE(loudest, 16383); // the normalised peak at half volume
            QCOMPARE(render(player), kernelBlock());
            // Starts the sound for the next pass. It also runs after the last one, so the final
            // count covers three plays with one decoding.
            player.play("qrc:/sounds/in-sound.wav", 0.5f, 1);
        }
        QCOMPARE(player.findChildren<AudioFile*>().size(), 1);
    }

    void everyBuiltInSoundLoads_data()
    {
        QTest::addColumn<QString>("name");
        // Frames count once for both channels, after conversion: 93600 are 1.95 s and 222720 are
        // 4.64 s.
        QTest::addColumn<int>("frames"); // at 48000 Hz
        for (int n = 1; n <= 4; ++n)
            QTest::addRow("ringtone %d", n)
                << QStringLiteral("qrc:/sounds/call-sound-%1.wav").arg(n) << 93600;
        QTest::newRow("calling") << "qrc:/sounds/calling-sound.wav" << 222720;
        QTest::newRow("in") << "qrc:/sounds/in-sound.wav" << 23040;
        QTest::newRow("out") << "qrc:/sounds/out-sound.wav" << 23040;
    }

    void everyBuiltInSoundLoads()
    {
        QFETCH(QString, name);
        QFETCH(int, frames);
        AudioPlayer player;
        player.setSampleRate(48000);
        player.play(name, 1.0f, 1);
        QVERIFY(player.isPlaying(name));
        const auto files = player.findChildren<AudioFile*>();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first()->frames(), frames);
        QCOMPARE(files.first()->channels(), 2);
    }

    void repetitionsFillTheBlockThenLeaveIt()
    {
        const QString twoFrames = sound("two.wav", {1.0f, -0.5f});
        AudioPlayer player;
        player.setSampleRate(48000);
        player.play(twoFrames, 1.0f, 3);
        const Block block = render(player);
        // Two frames played three times fill six frames. The sample -0.5 gives -16383.5, cut
        // toward zero to -16383.
        for (int i = 0; i < 6; ++i) {
            const int16_t expected = i % 2 == 0 ? 32767 : -16383;
            QCOMPARE(block[2 * i], expected);
            QCOMPARE(block[2 * i + 1], expected);
        }
        // Six stereo frames end at index 12; from there the block must keep what the kernel wrote.
        for (int i = 12; i < blockFrames * 2; ++i)
            QCOMPARE(block[i], untouched);
        QVERIFY(!player.isPlaying(twoFrames));
    }

    void twoArgumentsLoopUntilStopped()
    {
        const QString threeFrames = sound("three.wav", {1.0f, 0.5f, -0.5f});
        AudioPlayer player;
        player.setSampleRate(48000);
        player.play(threeFrames, 1.0f);
        // 50 blocks are 6400 frames, or 2133 rounds of three and one frame more, so the stop below
        // falls in the middle of the sound.
        for (int k = 0; k < 50; ++k)
            render(player);
        QVERIFY(player.isPlaying(threeFrames));

        player.stop(threeFrames);
        QVERIFY(!player.isPlaying(threeFrames));
        QCOMPARE(render(player), kernelBlock());

        // Stopped in the middle of the sound; the next play starts it over.
        player.play(threeFrames, 1.0f, 1);
        // Continuing from the old position would put 16383 first; 32767 shows the restart from
        // frame 0.
        const Block block = render(player);
        QCOMPARE(block[0], int16_t(32767));
        QCOMPARE(block[2], int16_t(16383));
        QCOMPARE(block[4], int16_t(-16383));
        QCOMPARE(block[6], untouched);
    }

    void replayingAPlayingSoundChangesOnlyItsVolume()
    {
        const QString threeFrames = sound("three-loop.wav", {1.0f, 0.5f, -0.5f});
        AudioPlayer player;
        player.setSampleRate(48000);
        // A count of 0 means looping, as leaving the argument out does.
        player.play(threeFrames, 1.0f, 0);
        Block block = render(player); // 128 frames: the next one is sample 2
        // Frame 126 begins the 43rd round of three, so frame 127 holds the second sample, 0.5.
        QCOMPARE(block[2 * 127], int16_t(16383));

        player.play(threeFrames, 0.5f, 1);
        block = render(player);
        // The position carries on with the third sample at the new volume: -0.5 * 0.5 * 32767 =
        // -8191.75, cut to -8191.
        QCOMPARE(block[0], int16_t(-8191));
        QCOMPARE(block[2], int16_t(16383));
        QCOMPARE(block[4], int16_t(8191));
        // Still the repetitions of its start: it keeps looping.
        for (int k = 0; k < 10; ++k)
            render(player);
        QVERIFY(player.isPlaying(threeFrames));
        QCOMPARE(player.findChildren<AudioFile*>().size(), 1);
    }

    void theLaterSlotIsHeard()
    {
        const QString first = sound("first.wav", std::vector<float>(200, 1.0f));
        const QString second = sound("second.wav", std::vector<float>(100, -1.0f));
        AudioPlayer player;
        player.setSampleRate(48000);
        player.play(first, 1.0f, 1);
        player.play(second, 1.0f, 1);
        QCOMPARE(player.slotOf(first), 0);
        QCOMPARE(player.slotOf(second), 1);
        // Sounds are not added together: 1.0 and -1.0 would cancel to 0, but the later slot
        // replaces the earlier one.
        const Block block = render(player);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(block[2 * i], int16_t(-32767));
        // The first went on underneath and is heard once the second ends.
        for (int i = 100; i < blockFrames; ++i)
            QCOMPARE(block[2 * i], int16_t(32767));
        QVERIFY(!player.isPlaying(second));
        // The first sound advanced by 128 of its 200 frames while it was covered, so 72 remain.
        QVERIFY(player.isPlaying(first));
    }

    void outputSamples_data()
    {
        QTest::addColumn<float>("sample");
        QTest::addColumn<float>("volume");
        QTest::addColumn<int>("expected");

        QTest::newRow("full scale") << 1.0f << 1.0f << 32767;
        // Samples are scaled by 32767, so -1.0 does not reach the lowest 16-bit value, -32768.
        QTest::newRow("negative full scale") << -1.0f << 1.0f << -32767;
        QTest::newRow("cut toward zero") << 0.5f << 0.5f << 8191;
        // 1.5 * 32767 is 49150 after the cut, and 49150 - 65536 = -16386: the value wraps around
        // and is not clamped.
        QTest::newRow("wraps above") << 1.0f << 1.5f << -16386;
        QTest::newRow("wraps below") << -1.0f << 1.5f << 16386;
        QTest::newRow("negative volume") << 1.0f << -3.0f << -32765;
        // The product 3276700000 is rounded by float to 3276699904, too large for a signed 32-bit
        // integer; its lowest 16 bits are 30976.
        QTest::newRow("large volume") << 1.0f << 100000.0f << 30976;
        // Products that no integer type can hold, infinity and NaN among them, give silence.
        QTest::newRow("beyond any integer") << 1.0f << 1e30f << 0;
        QTest::newRow("infinite volume") << 1.0f << float(INFINITY) << 0;
        QTest::newRow("volume not a number") << 1.0f << float(NAN) << 0;
    }

    void outputSamples()
    {
        QFETCH(float, sample);
        QFETCH(float, volume);
        QFETCH(int, expected);
        QCOMPARE(int(AudioPlayer::outputSample(sample, volume)), expected);
    }

    void soundsThatCannotLoad_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << "/nonexistent/ring.wav"
                                      << "/nonexistent/ring.wav";
        // The expected warning names the resource with ":/", so the "qrc" prefix is gone by the
        // time it is logged.
        QTest::newRow("missing resource") << "qrc:/sounds/none.wav"
                                          << ":/sounds/none.wav";
    }

    void soundsThatCannotLoad()
    {
        QFETCH(QString, filename);
        QFETCH(QString, name);
        AudioPlayer player;
        player.setSampleRate(48000);
        // Both messages are announced before the play. Qt Test also fails the test if one of them
        // does not arrive.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to open audio file "));
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Failed to load file with name \"" + name + "\""));
        player.play(filename, 1.0f, 1);
        QCOMPARE(player.slotOf(filename), -1);
        // A sound that failed to load does not stay behind as a child of the player.
        QVERIFY(player.findChildren<AudioFile*>().isEmpty());
        QCOMPARE(render(player), kernelBlock());

        // No slot was used.
        const QString next = sound("after-missing.wav", {1.0f});
        player.play(next, 1.0f, 1);
        QCOMPARE(player.slotOf(next), 0);
    }

    void stopOfANameNeverPlayedChangesNothing()
    {
        const QString looping = sound("looping.wav", {1.0f});
        AudioPlayer player;
        player.setSampleRate(48000);
        player.play(looping, 1.0f);
        player.stop("qrc:/sounds/never.wav");
        QVERIFY(player.isPlaying(looping));
        // A single sample repeats through the whole block, so a sound still looping reaches the
        // last frame.
        QCOMPARE(render(player)[2 * 127], int16_t(32767));
    }

    void tenDistinctSoundsAtMost()
    {
        AudioPlayer player;
        player.setSampleRate(48000);
        // Nothing is rendered in this test, so no sound has ended when the one beyond the last
        // slot is played.
        for (int k = 0; k < AudioPlayer::slotCount; ++k) {
            const QString name = sound(QStringLiteral("slot-%1.wav").arg(k), {1.0f});
            player.play(name, 1.0f, 1);
            QCOMPARE(player.slotOf(name), k);
        }
        const QString eleventh = sound("eleventh.wav", {1.0f});
        QTest::ignoreMessage(QtWarningMsg, qPrintable("No free slot for the sound \"" + eleventh + "\""));
        player.play(eleventh, 1.0f, 1);
        QCOMPARE(player.slotOf(eleventh), -1);
    }

    // A play from another thread is carried out on the player's own thread,
    // which alone decodes sounds.
    void playFromAnotherThreadLoadsOnThePlayersThread()
    {
        const QString name = sound("elsewhere.wav", {1.0f, 0.5f});
        AudioPlayer player;
        player.setSampleRate(48000);
        QThread* caller = QThread::create([&player, name] { player.play(name, 1.0f, 1); });
        caller->start();
        // This blocks the player's thread without running its event loop, so play() must not wait
        // there for the load to finish.
        QVERIFY(caller->wait(10000));
        delete caller;
        // The retries run the event loop, and the handed-over play is carried out in it.
        QTRY_COMPARE(player.slotOf(name), 0);
        QCOMPARE(player.findChildren<AudioFile*>().first()->thread(), QThread::currentThread());
        QVERIFY(player.isPlaying(name));
    }
};

QTEST_GUILESS_MAIN(AudioPlayerTest)
#include "AudioPlayerTest.moc"
