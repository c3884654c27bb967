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
    case Pattern::WideBursts: // 40 blocks at a time, after a start burst
        return [](int i) { return (i == 0 ? 100 : 0) + (i % 40 == 0 ? 40 : 0); };
    case Pattern::SilentPeer:
        return [](int) { return 0; };
    }
    return [](int) { return 0; };
}

} // namespace

Q_DECLARE_METATYPE(Pattern)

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
            // One short read leaves one block of slack, which the margin keeps.
            {"late block", Pattern::LateBlock, 1, 0, 0, 1},
            // The margin the first gap raised holds for a while, though most
            // windows have no gap: after the start's two short reads, one
            // drop and one short read when it falls (falling at once, it
            // traded a drop for a short read every other window).
            {"rare jitter", Pattern::RareJitter, 2, 0, 1, 3},
            // Every short read of the stall counted; the burst after it trimmed back.
            {"stall recovered", Pattern::Stall, 1, 1, 186, 187},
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
        const int mixes = (ReceiveBacklog::holdWindows + 6) * mixesPerWindow;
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
