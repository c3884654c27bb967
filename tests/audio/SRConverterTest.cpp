/*
 * Tests SRConverter by whole frames: when its 1024-frame input and output FIFOs accept or refuse a
 * block, how late the signal comes out at ratio 1, and whether a 44100 Hz tone keeps its length
 * and pitch at 48000 Hz. The tests share no state: those that need a converter build their own and
 * feed it constant samples or the tone from sine(). The construction that fails runs in a helper
 * program, because it ends the process it happens in.
 */
#include "audio/SRConverter.h"

#include <QProcess>
#include <QtTest>
#include <cmath>
#include <vector>

namespace {
constexpr int stereo = 2;
constexpr int block = 128;

// The right channel is the left one negated, so swapped or mixed channels show up as errors
// instead of passing for the same tone. startFrame sets the phase: a block that starts where the
// last one ended joins it without a jump. The default amplitude of 8000 leaves the filter plenty
// of room to overshoot before the int16_t limit of 32767.
std::vector<int16_t> sine(int frames, int startFrame, double hz, double rate, double amplitude = 8000.0)
{
    std::vector<int16_t> samples(size_t(frames) * stereo);
    for (int i = 0; i < frames; ++i) {
        const auto s = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * hz * (startFrame + i) / rate)));
        samples[size_t(i) * 2] = s;
        samples[size_t(i) * 2 + 1] = int16_t(-s);
    }
    return samples;
}
} // namespace

class SRConverterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyConverter()
    {
        SRConverter converter(nullptr, stereo, stereo);
        QCOMPARE(converter.inputFramesAvailable(), 0);
        // The cases below count on this size: they work out how much to store as 1024 minus the
        // room they want left.
        QCOMPARE(converter.outputFramesFree(), 1024);
    }

    void writeIsAllOrNothing_data()
    {
        QTest::addColumn<int>("freeFrames");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("full") << 0 << false;
        QTest::newRow("one frame short") << block - 1 << false;
        QTest::newRow("exactly room") << block << true;
        QTest::newRow("empty") << 1024 << true;
    }

    void writeIsAllOrNothing()
    {
        QFETCH(int, freeFrames);
        QFETCH(bool, accepted);
        SRConverter converter(nullptr, stereo, stereo);
        // Storing 1024 - freeFrames frames leaves exactly freeFrames of room on both sides. For
        // "one frame short" that is 897 stored and 127 free, so the block of 128 must be refused
        // whole and 897 must remain. For "exactly room", 896 + 128 = 1024 and no room is left.
        const std::vector<int16_t> filler(size_t(1024 - freeFrames) * stereo, 7);
        converter.writeInput(filler.data(), 1024 - freeFrames);
        converter.writeOutput(filler.data(), 1024 - freeFrames);
        QCOMPARE(converter.inputFramesAvailable(), 1024 - freeFrames);
        QCOMPARE(converter.outputFramesFree(), freeFrames);

        const std::vector<int16_t> samples(size_t(block) * stereo, 1);
        converter.writeInput(samples.data(), block);
        converter.writeOutput(samples.data(), block);
        QCOMPARE(converter.inputFramesAvailable(), 1024 - freeFrames + (accepted ? block : 0));
        QCOMPARE(converter.outputFramesFree(), freeFrames - (accepted ? block : 0));
    }

    void readIsAllOrNothing_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("asked");
        QTest::addColumn<bool>("served");
        QTest::newRow("one frame short") << 99 << 100 << false;
        QTest::newRow("nothing stored") << 0 << 1 << false;
        QTest::newRow("exactly enough") << 100 << 100 << true;
        QTest::newRow("more than enough") << 300 << 128 << true;
    }

    // Both directions behave alike: the input one is read with readInput, the
    // output one with readOutput (free room is what the output side reports).
    void readIsAllOrNothing()
    {
        QFETCH(int, stored);
        QFETCH(int, asked);
        QFETCH(bool, served);
        SRConverter converter(nullptr, stereo, stereo);
        const std::vector<int16_t> samples(size_t(stored) * stereo, 1000);
        converter.writeInput(samples.data(), stored);
        converter.writeOutput(samples.data(), stored);

        // A refused read must leave the caller's buffer alone, so both buffers start out full of a
        // value that differs from the stored 1000s. With 99 frames stored and 100 asked for, every
        // sample must still be 12345 afterwards; a single changed sample already counts as
        // touched.
        const int16_t marker = 12345;
        std::vector<int16_t> in(size_t(asked) * stereo, marker);
        std::vector<int16_t> out(size_t(asked) * stereo, marker);
        converter.readInput(in.data(), asked);
        converter.readOutput(out.data(), asked);
        const auto untouched = [&](const std::vector<int16_t>& v) {
            return std::all_of(v.begin(), v.end(), [&](int16_t s) { return s == marker; });
        };
        QCOMPARE(untouched(in), !served);
        QCOMPARE(untouched(out), !served);
        // A refusal must not use up what is stored either, or a later, smaller read would find
        // frames missing.
        if (!served) {
            QCOMPARE(converter.inputFramesAvailable(), stored);
            QCOMPARE(converter.outputFramesFree(), 1024 - stored);
        }
    }

    // At ratio 1, one block in and one block out per block: the library hands
    // back the first block at once, then a block of near silence while its filter
    // fills the look-ahead, and from then on the input one block late.
    void startUpDelayAtRatioOne()
    {
        SRConverter converter(nullptr, stereo, stereo);
        constexpr int blocks = 40;
        const std::vector<int16_t> input = sine(blocks * block, 0, 997.0, 48000.0);
        std::vector<int16_t> output(input.size(), 0);
        for (int b = 0; b < blocks; ++b) {
            converter.writeInput(input.data() + size_t(b) * block * stereo, block);
            QCOMPARE(converter.inputFramesAvailable(), block);
            converter.readInput(output.data() + size_t(b) * block * stereo, block);
            QCOMPARE(converter.inputFramesAvailable(), 0); // every block goes through
        }

        int quiet = 0; // between the first block's ringing and the next one's pre-ringing
        // Looks at frames 152 to 239, well inside the second block, which spans 128 to 255.
        for (int i = block + 24; i < 2 * block - 16; ++i)
            quiet = std::max({quiet, std::abs(output[size_t(i) * 2]), std::abs(output[size_t(i) * 2 + 1])});
        QVERIFY2(quiet < 100, qPrintable(QString::number(quiet)));

        // Worst difference on either channel between the output and the input taken delay frames
        // earlier. Starting at frame 384 skips the start-up and keeps i - delay at 255 or more for
        // the delays tried, so the index never falls below zero.
        const auto errorAt = [&](int delay) {
            int worst = 0;
            for (int i = 3 * block; i < blocks * block; ++i)
                for (int c = 0; c < stereo; ++c)
                    worst = std::max(
                        worst, std::abs(output[size_t(i) * 2 + c] - input[size_t(i - delay) * 2 + c]));
            return worst;
        };
        QVERIFY2(errorAt(block) < 80, qPrintable(QString::number(errorAt(block))));
        // Both neighbouring delays must fit clearly worse, which pins the delay to exactly 128
        // frames. At 997 Hz and amplitude 8000, samples next to each other differ by up to 8000 *
        // 2 * pi * 997 / 48000, about 1044, so a shift of one frame goes far past 200.
        QVERIFY(errorAt(block - 1) > 200 && errorAt(block + 1) > 200);
    }

    // A 44100 Hz stream into the 48000 Hz wire: one second of captured blocks
    // becomes one second at 48000 Hz, the tone keeps its pitch, and no block
    // is dropped on the way.
    void throughputAt44100()
    {
        SRConverter converter(nullptr, stereo, stereo);
        // The ratio is output frames per input frame, here about 1.088.
        converter.setInputRatio(48000.0f / 44100.0f);
        const double hz = 1000.0;
        // The division drops the remainder: 344 blocks, or 44032 frames, a little under the full
        // second.
        const int blocks = 44100 / block; // one second
        std::vector<int16_t> output;
        std::vector<int16_t> piece(1024 * stereo);
        int written = 0;
        for (int b = 0; b < blocks; ++b) {
            const std::vector<int16_t> captured = sine(block, written, hz, 44100.0);
            const int before = converter.inputFramesAvailable();
            converter.writeInput(captured.data(), block);
            QCOMPARE(converter.inputFramesAvailable(), before + block); // nothing dropped
            written += block;
            // Ask for what is owed, as far as the FIFO can serve it whole.
            const int due = int(std::llround(written * 48000.0 / 44100.0)) - int(output.size() / stereo);
            // After the first block 139 frames are due but only 128 are available, so 128 are
            // asked for. The other 11 stay owed: after the second block 279 - 128 = 151 are due.
            const int asked = std::min(due, converter.inputFramesAvailable());
            if (asked > 0) {
                converter.readInput(piece.data(), asked);
                output.insert(output.end(), piece.begin(), piece.begin() + asked * stereo);
            }
        }
        const int produced = int(output.size() / stereo);
        // 44032 written frames should give about 47926, and two blocks either way are allowed. The
        // product 48000 * written still fits an int here, but would not beyond 44739 frames.
        QVERIFY2(
            std::abs(produced - 48000 * written / 44100) <= 2 * block, qPrintable(QString::number(produced)));

        // Pitch: rising zero crossings of the left channel after the filter's delay.
        int crossings = 0;
        // Each period of the tone has one rising crossing, so crossings per second give its
        // frequency. About 0.98 s is counted, where one crossing more or less moves the result by
        // about 1 Hz, within the 5 Hz allowed.
        for (int i = 1024 + 1; i < produced; ++i)
            crossings += output[size_t(i - 1) * 2] < 0 && output[size_t(i) * 2] >= 0;
        const double seconds = (produced - 1024) / 48000.0;
        QVERIFY2(std::abs(crossings / seconds - hz) < 5.0, qPrintable(QString::number(crossings / seconds)));
    }

    void unmakeableConverterEndsTheProcess()
    {
        QProcess process;
        process.start(QStringLiteral(TARVANE_BINARY_DIR "/tests/failing-converter"), QStringList());
        QVERIFY(process.waitForFinished(120000));
        // A normal exit with code 1 tells a deliberate end from a crash, which would be reported
        // as CrashExit.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("SRConverter - Failed to initialize Sample Rate Converter: ")),
            qPrintable(err));
        QVERIFY(!process.readAllStandardOutput().contains("converter made"));
    }
};

QTEST_GUILESS_MAIN(SRConverterTest)
#include "SRConverterTest.moc"
