// The receive backlog's rule on a virtual clock: a schedule says how many
// blocks arrive before each mix, the simulated ring holds them and every mix
// reads one block when the ring holds one.
#include "session/ReceiveBacklog.h"

#include <QtTest>
#include <algorithm>
#include <functional>
#include <limits>

namespace {

constexpr int block = ReceiveBacklog::blockFrames;
constexpr int mixesPerWindow = ReceiveBacklog::windowFrames / block;

using Schedule = std::function<int(int mix)>;

enum class Pattern {
    BurstAtStart,
    SteadyBursts,
    BurstThenSteadyBursts,
    AlternatingPairs,
    LateBlock,
    RareJitter,
    Stall,
    CallbackStall,
    WideBursts,
    SilentPeer,
};

Schedule scheduleOf(Pattern pattern)
{
    switch (pattern) {
    case Pattern::BurstAtStart: // a stalled start: 150 blocks at once, then one a mix
        return [](int i) { return i == 0 ? 150 : 1; };
    case Pattern::SteadyBursts: // callbacks in bursts of eight
        return [](int i) { return i % 8 == 0 ? 8 : 0; };
    case Pattern::BurstThenSteadyBursts:
        return [](int i) { return (i == 0 ? 100 : 0) + (i % 8 == 0 ? 8 : 0); };
    case Pattern::AlternatingPairs: // two callbacks' worth every other mix
        return [](int i) { return i % 2 == 0 ? 2 : 0; };
    case Pattern::LateBlock: // one block a mix late, every 100 mixes
        return [](int i) { return i % 100 == 50 ? 0 : (i % 100 == 51 ? 2 : 1); };
    case Pattern::RareJitter: // a gap of two mixes every 1.5 s, made up at once
        return [](int i) { return i % 560 == 200 || i % 560 == 201 ? 0 : (i % 560 == 202 ? 3 : 1); };
    case Pattern::Stall: // the sender stalls for 187 blocks (0.5 s), then sends them at once
        return [](int i) { return i >= 800 && i < 987 ? 0 : (i == 987 ? 188 : 1); };
    case Pattern::CallbackStall: // this side's callback stalls for 37 blocks: what came meanwhile at once
        return [](int i) { return i == 800 ? 38 : 1; };
    case Pattern::WideBursts: // 40 blocks at a time, after a start burst
        return [](int i) { return (i == 0 ? 100 : 0) + (i % 40 == 0 ? 40 : 0); };
    case Pattern::SilentPeer:
        return [](int) { return 0; };
    }
    return [](int) { return 0; };
}

constexpr int mixesPerSecond = 375;

// Steady arrivals, except that the block due at each mix where late(mix)
// holds comes blocks mixes late, with the ones due meanwhile.
Schedule lateBlocks(const std::function<bool(int mix)>& late, int blocks)
{
    return [late, blocks](int i) {
        for (int k = 0; k <= blocks; ++k) {
            if (i - k >= 0 && late(i - k))
                return k == blocks ? blocks + 1 : 0;
        }
        return 1;
    };
}

enum class LongPattern {
    LateEveryFewMinutes,
    ShortEveryTwentySeconds,
    StallsAndLateBlocks,
    JitterForAMinute,
    BurstsForAMinute,
};

Schedule scheduleOf(LongPattern pattern)
{
    switch (pattern) {
    case LongPattern::LateEveryFewMinutes: // three blocks late once in each 150 s, at a varying second
        return lateBlocks(
            [](int i) {
                const int second = i / mixesPerSecond;
                return i % mixesPerSecond == 0 && second % 150 == (second / 150 * 37) % 60 + 40;
            },
            3);
    case LongPattern::ShortEveryTwentySeconds: // one short read every 20 s
        return lateBlocks([](int i) { return i % (20 * mixesPerSecond) == 7 * mixesPerSecond + 11; }, 2);
    case LongPattern::StallsAndLateBlocks: // a busy sender: a 40-block stall every 5 s, and
        // every 20 s a block one to eight mixes late
        return [](int i) {
            const int inStallCycle = i % (5 * mixesPerSecond);
            if (inStallCycle >= 180 && inStallCycle < 220)
                return 0;
            if (inStallCycle == 220)
                return 41;
            const int inLateCycle = i % (20 * mixesPerSecond) - 4750;
            const int late = 1 + i / (20 * mixesPerSecond) % 8;
            if (inLateCycle >= 0 && inLateCycle < late)
                return 0;
            return inLateCycle == late ? late + 1 : 1;
        };
    case LongPattern::JitterForAMinute: // from 30 s to 90 s, a block four mixes late every 250 mixes
        return lateBlocks(
            [](int i) { return i >= 30 * mixesPerSecond && i < 90 * mixesPerSecond && i % 250 == 0; }, 4);
    case LongPattern::BurstsForAMinute: // from 30 s to 90 s, eight blocks every eight mixes
        return [](int i) {
            return i >= 30 * mixesPerSecond && i < 90 * mixesPerSecond ? (i % 8 == 0 ? 8 : 0) : 1;
        };
    }
    return [](int) { return 0; };
}

} // namespace

Q_DECLARE_METATYPE(Pattern)
Q_DECLARE_METATYPE(LongPattern)

class ReceiveBacklogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convergesToTheMargin_data()
    {
        QTest::addColumn<Pattern>("pattern");
        QTest::addColumn<int>("frameBytes");
        QTest::addColumn<int>("margin"); // blocks, at the end
        QTest::addColumn<int>("lowestSpare"); // blocks left after a read, lowest of the last window
        QTest::addColumn<int>("dropped"); // blocks
        QTest::addColumn<int>("underruns");

        const struct
        {
            const char* name;
            Pattern pattern;
            int margin, lowestSpare, dropped, underruns;
        } rows[] = {
            // Trimmed to the floor after the first window, and no more.
            {"burst at start", Pattern::BurstAtStart, 1, 1, 148, 0},
            // Gaps of seven blocks: a margin of 1 + 7/2 blocks; nothing dropped, nothing short.
            {"steady jitter kept", Pattern::SteadyBursts, 4, 0, 0, 0},
            {"burst trimmed to the jitter's margin", Pattern::BurstThenSteadyBursts, 4, 4, 96, 0},
            // Gaps of one block leave the margin at its floor.
            {"floor", Pattern::AlternatingPairs, 1, 0, 0, 0},
            // One short read leaves one block of slack, which the margin keeps
            // while a block comes late every few tenths of a second.
            {"late block", Pattern::LateBlock, 2, 0, 0, 1},
            // The first gap's two short reads raise the margin, which holds
            // while gaps keep coming within its memory: no short read after.
            {"rare jitter", Pattern::RareJitter, 2, 0, 0, 2},
            // Every short read of the stall counted; the burst after it trimmed back.
            {"stall recovered", Pattern::Stall, 1, 1, 186, 187},
            // A rise is no jitter: what waited is trimmed back to the floor.
            {"callback stall", Pattern::CallbackStall, 1, 1, 36, 0},
            {"cap", Pattern::WideBursts, ReceiveBacklog::capBlocks, ReceiveBacklog::capBlocks, 84, 0},
            // Nothing ever arrived: nothing is short and nothing is dropped.
            {"silent peer", Pattern::SilentPeer, 1, -1, 0, 0},
        };
        for (const auto& row : rows) {
            for (int frameBytes : {2, 4}) {
                QTest::addRow("%s, %s", row.name, frameBytes == 2 ? "mono" : "stereo")
                    << row.pattern << frameBytes << row.margin << row.lowestSpare << row.dropped
                    << row.underruns;
            }
        }
    }

    void convergesToTheMargin()
    {
        QFETCH(Pattern, pattern);
        QFETCH(int, frameBytes);
        const Schedule arrivals = scheduleOf(pattern);
        const int blockBytes = block * frameBytes;

        ReceiveBacklog backlog;
        int held = 0; // bytes in the simulated ring
        int lowest = std::numeric_limits<int>::max();
        const int mixes = (ReceiveBacklog::memoryWindows + 6) * mixesPerWindow;
        for (int i = 0; i < mixes; ++i) {
            held += arrivals(i) * blockBytes;
            const int drop = backlog.beforeRead(held, blockBytes, frameBytes);
            // Whole blocks, never into what this mix reads.
            QVERIFY2(drop % blockBytes == 0, qPrintable(QString::number(drop)));
            QVERIFY(drop >= 0 && drop <= std::max(held - blockBytes, 0));
            held -= drop;
            if (i >= mixes - mixesPerWindow)
                lowest = std::min(lowest, (held - blockBytes) / blockBytes);
            if (held >= blockBytes)
                held -= blockBytes;
            QCOMPARE(held % blockBytes, 0);
        }

        QTEST(backlog.marginBlocks(), "margin");
        QTEST(lowest, "lowestSpare");
        QTEST(int(backlog.droppedBlocks()), "dropped");
        QTEST(int(backlog.underruns()), "underruns");
    }

    // Long runs on a virtual clock: the margin follows the jitter of the last
    // seconds only, so that the delay after hours is the delay after a minute.
    void followsTheRecentJitter_data()
    {
        QTest::addColumn<LongPattern>("pattern");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("impairedFrom"); // s; 0: no impairment
        QTest::addColumn<int>("impairedUntil");
        QTest::addColumn<int>("highest"); // the highest margin, blocks
        QTest::addColumn<int>("underruns");
        QTest::addColumn<int>("longestRaised"); // s, the longest time in a row above the floor

        // Each late block costs two short reads (the first three: the ring
        // starts without spare) and is forgotten: the margin ends at the floor.
        QTest::newRow("late blocks every few minutes, for three hours")
            << LongPattern::LateEveryFewMinutes << 3 * 3600 << 0 << 0 << 3 << 145 << 9;
        QTest::newRow("a short read every 20 s, for an hour")
            << LongPattern::ShortEveryTwentySeconds << 3600 << 0 << 0 << 2 << 181 << 9;
        // Stalls (each well past the cap, about 38 short reads) neither raise
        // the margin nor keep it up, so each late block is forgotten as the others.
        QTest::newRow("stalls and late blocks, for an hour")
            << LongPattern::StallsAndLateBlocks << 3610 << 0 << 0 << 8 << 27514 << 9;
        // A minute of impairment raises the margin within two windows (no
        // short read after them) and is forgotten within ten seconds.
        QTest::newRow("a minute of late blocks")
            << LongPattern::JitterForAMinute << 200 << 30 << 90 << 4 << 4 << 69;
        QTest::newRow("a minute of bursts")
            << LongPattern::BurstsForAMinute << 200 << 30 << 90 << 6 << 6 << 69;
    }

    void followsTheRecentJitter()
    {
        QFETCH(LongPattern, pattern);
        QFETCH(int, seconds);
        QFETCH(int, impairedFrom);
        QFETCH(int, impairedUntil);
        const Schedule arrivals = scheduleOf(pattern);
        const int blockBytes = 4 * block;
        const int mixes = seconds * mixesPerSecond;
        const int settled = (impairedFrom + 2) * mixesPerSecond; // two windows into the impairment

        ReceiveBacklog backlog;
        int held = 0;
        int highest = 0;
        int lastRaised = 0; // the last mix with a margin above the floor
        int raisedSince = -1; // the first mix of the current time above the floor
        int longestRun = 0; // mixes above the floor in a row
        int lowest = std::numeric_limits<int>::max();
        uint32_t underrunsWhenSettled = 0;
        for (int i = 0; i < mixes; ++i) {
            held += arrivals(i) * blockBytes;
            held -= backlog.beforeRead(held, blockBytes, 4);
            if (i >= mixes - mixesPerWindow)
                lowest = std::min(lowest, (held - blockBytes) / blockBytes);
            held -= std::min(held, blockBytes);
            highest = std::max(highest, backlog.marginBlocks());
            if (backlog.marginBlocks() > ReceiveBacklog::floorBlocks) {
                lastRaised = i;
                if (raisedSince < 0)
                    raisedSince = i;
                longestRun = std::max(longestRun, i + 1 - raisedSince);
            } else {
                raisedSince = -1;
            }
            if (i == settled)
                underrunsWhenSettled = backlog.underruns();
        }

        QTEST(highest, "highest");
        QTEST(int(backlog.underruns()), "underruns");
        QFETCH(int, longestRaised);
        QVERIFY2(longestRun <= longestRaised * mixesPerSecond,
            qPrintable(QStringLiteral("above the floor for %1 s in a row")
                           .arg(double(longestRun) / mixesPerSecond)));
        QCOMPARE(backlog.marginBlocks(), int(ReceiveBacklog::floorBlocks));
        // Whatever came late was trimmed away: the ring keeps the floor's one block of spare.
        QCOMPARE(lowest, int(ReceiveBacklog::floorBlocks));
        if (impairedFrom > 0) {
            QCOMPARE(backlog.underruns(), underrunsWhenSettled);
            QVERIFY2(lastRaised < (impairedUntil + 10) * mixesPerSecond,
                qPrintable(QStringLiteral("raised until %1 s").arg(double(lastRaised) / mixesPerSecond)));
            QVERIFY(lastRaised >= impairedUntil * mixesPerSecond);
        }
    }

    // Half a second without arrivals is a stall, not jitter: the margin stays
    // at the floor through it, so the latency after it is the latency before.
    void stallLeavesTheMarginAlone()
    {
        ReceiveBacklog backlog;
        const Schedule arrivals = scheduleOf(Pattern::Stall);
        const int blockBytes = 4 * block;
        int held = 0;
        int highest = 0;
        for (int i = 0; i < 4 * mixesPerWindow; ++i) {
            held += arrivals(i) * blockBytes;
            held -= backlog.beforeRead(held, blockBytes, 4);
            held -= std::min(held, blockBytes);
            highest = std::max(highest, backlog.marginBlocks());
        }
        QCOMPARE(highest, int(ReceiveBacklog::floorBlocks));
        QCOMPARE(int(backlog.underruns()), 187);
        QCOMPARE(held, int(ReceiveBacklog::floorBlocks) * blockBytes);
    }

    // A reset forgets the window, the margin and the slack but keeps the
    // counts; until something arrives again an empty ring is not short.
    void resetStartsOver()
    {
        ReceiveBacklog backlog;
        const int blockBytes = 2 * block;
        const Schedule arrivals = scheduleOf(Pattern::WideBursts);
        int held = 0;
        for (int i = 0; i < 2 * mixesPerWindow; ++i) {
            held += arrivals(i) * blockBytes;
            held -= backlog.beforeRead(held, blockBytes, 2);
            held -= std::min(held, blockBytes);
        }
        QCOMPARE(backlog.marginBlocks(), int(ReceiveBacklog::capBlocks));
        const uint32_t dropped = backlog.droppedBlocks();

        backlog.reset();
        QCOMPARE(backlog.marginBlocks(), int(ReceiveBacklog::floorBlocks));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(backlog.beforeRead(0, blockBytes, 2), 0);
        QCOMPARE(backlog.underruns(), 0u);
        QCOMPARE(backlog.droppedBlocks(), dropped);
    }

    void refusesNonsense_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("read");
        QTest::addColumn<int>("frameBytes");
        QTest::newRow("no frame size") << 100000 << 256 << 0;
        QTest::newRow("nothing read") << 100000 << 0 << 2;
        QTest::newRow("negative fill") << -512 << 256 << 2;
    }

    void refusesNonsense()
    {
        QFETCH(int, held);
        QFETCH(int, read);
        QFETCH(int, frameBytes);
        ReceiveBacklog backlog;
        for (int i = 0; i < 2 * mixesPerWindow; ++i)
            QCOMPARE(backlog.beforeRead(held, read, frameBytes), 0);
        QCOMPARE(backlog.underruns(), 0u);
    }
};

QTEST_APPLESS_MAIN(ReceiveBacklogTest)
#include "ReceiveBacklogTest.moc"
