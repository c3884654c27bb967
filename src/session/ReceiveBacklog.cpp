#include "session/ReceiveBacklog.h"

#include <algorithm>
#include <limits>

namespace {
// Beyond any run of short reads that is not a stall; keeps the sum bounded.
constexpr int maxMissing = 1 << 24;
// The smoothed level follows the level over about this many mixes (0.17 s).
constexpr int smoothingMixes = 64;
} // namespace

int ReceiveBacklog::beforeRead(int heldBytes, int readBytes, int frameBytes)
{
    if (frameBytes <= 0 || readBytes <= 0 || heldBytes < 0)
        return 0;
    const int held = heldBytes / frameBytes;
    const int wanted = readBytes / frameBytes;
    if (!primed) {
        if (held == 0)
            return 0; // nothing has come yet: neither an underrun nor part of a window
        primed = true;
        startWindow();
    }

    const int spare = held - wanted;
    if (spare < 0) {
        ranShort = true;
        shortRun -= spare;
        if (shortRun > capBlocks * blockFrames)
            stalled = true;
        shortReads.fetch_add(1, std::memory_order_relaxed);
    } else {
        shortRun = 0;
    }
    // What came in after short reads makes up for them first: the level had
    // every read been full is the spare less all that the reads missed since
    // the last calm window. The dip is how far it lies below its recent mean:
    // a rise (a burst, or what waited while this callback stalled) is no dip.
    const int level = spare - missing;
    missing = std::min(missing - std::min(spare, 0), maxMissing);
    if (!smoothed)
        smoothed = int64_t(level) * smoothingMixes;
    deepestDip = std::max(deepestDip, int(*smoothed / smoothingMixes) - level);
    *smoothed += level - *smoothed / smoothingMixes;
    lowestSpare = std::min(lowestSpare, spare);
    framesInWindow += wanted;

    // At most the spare above the margin: never more than the ring holds past this read.
    return framesInWindow >= windowFrames ? endWindow() * frameBytes : 0;
}

// The margin for the next window and the frames to drop now.
int ReceiveBacklog::endWindow()
{
    const int block = blockFrames;
    // A stall says nothing about the jitter: it counts as a window without a dip.
    dips[size_t(nextDip)] = stalled ? 0 : std::min(deepestDip, capBlocks * block);
    nextDip = (nextDip + 1) % memoryWindows;
    const int deepest = *std::max_element(dips.begin(), dips.end());
    const int next
        = std::clamp(floorBlocks * block + deepest / block * block, floorBlocks * block, capBlocks * block);
    margin.store(next, std::memory_order_relaxed);

    int drop = 0;
    if (!ranShort && lowestSpare > next)
        drop = (lowestSpare - next) / block * block;
    if (drop > 0) {
        dropped.fetch_add(uint32_t(drop / block), std::memory_order_relaxed);
        if (smoothed)
            *smoothed -= int64_t(drop) * smoothingMixes;
    }
    startWindow();
    return drop;
}

void ReceiveBacklog::startWindow()
{
    framesInWindow = 0;
    lowestSpare = std::numeric_limits<int>::max();
    deepestDip = 0;
    // Short reads of a window before are made up in this one; a calm window
    // before means they were, and a stall leaves nothing to make up. The
    // level's zero moves with them.
    if (!ranShort || stalled) {
        if (smoothed)
            *smoothed += int64_t(missing) * smoothingMixes;
        missing = 0;
    }
    ranShort = false;
    stalled = shortRun > capBlocks * blockFrames;
}

void ReceiveBacklog::reset()
{
    primed = false;
    shortRun = 0;
    missing = 0;
    smoothed.reset();
    ranShort = false;
    dips.fill(0);
    nextDip = 0;
    startWindow();
    margin.store(floorBlocks * blockFrames, std::memory_order_relaxed);
}

bool ReceiveBacklog::takeNewCounts(uint32_t* newDrops, uint32_t* newUnderruns)
{
    const uint32_t drops = droppedBlocks();
    const uint32_t shorts = underruns();
    *newDrops = drops - reportedDrops;
    *newUnderruns = shorts - reportedUnderruns;
    reportedDrops = drops;
    reportedUnderruns = shorts;
    return *newDrops != 0 || *newUnderruns != 0;
}
