#include "session/ReceiveBacklog.h"

#include <algorithm>
#include <limits>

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
        expected = 0;
    }

    // Whether anything arrived since the last mix.
    if (held > expected) {
        gap = 0;
    } else {
        gap += wanted;
        longestGap = std::max(longestGap, gap);
    }

    const int spare = held - wanted;
    if (spare < 0) {
        ranShort = true;
        shortRun += wanted;
        shortReads.fetch_add(1, std::memory_order_relaxed);
    } else {
        // A short run that ended within the cap was jitter; a longer one was a
        // stall (or a peer that paused), which no margin would have covered.
        if (shortRun > 0 && shortRun <= capBlocks * blockFrames)
            jitterShort = true;
        shortRun = 0;
    }
    lowestSpare = std::min(lowestSpare, spare);
    framesInWindow += wanted;

    // At most the spare above the margin: never more than the ring holds past this read.
    const int drop = framesInWindow >= windowFrames ? endWindow() : 0;
    const int left = held - drop;
    expected = left >= wanted ? left - wanted : left;
    return drop * frameBytes;
}

// The margin for the next window and the frames to drop now.
int ReceiveBacklog::endWindow()
{
    const int block = blockFrames;
    int next = margin.load(std::memory_order_relaxed);
    if (jitterShort) {
        next += block;
        calmWindows = 0;
    } else if (ranShort) {
        // Only a stall, or a run of short reads still going on: the margin
        // stays as it is, and this window is not a calm one.
    } else {
        ++calmWindows;
        const int target = floorBlocks * block + longestGap / (2 * block) * block;
        if (target > next)
            next = target;
        else if (calmWindows > holdWindows)
            next = std::max(target, next - block);
    }
    next = std::clamp(next, floorBlocks * block, capBlocks * block);
    margin.store(next, std::memory_order_relaxed);

    int drop = 0;
    if (!ranShort && lowestSpare > next)
        drop = (lowestSpare - next) / block * block;
    if (drop > 0)
        dropped.fetch_add(uint32_t(drop / block), std::memory_order_relaxed);
    startWindow();
    return drop;
}

void ReceiveBacklog::startWindow()
{
    framesInWindow = 0;
    lowestSpare = std::numeric_limits<int>::max();
    longestGap = 0;
    ranShort = false;
    jitterShort = false;
}

void ReceiveBacklog::reset()
{
    primed = false;
    expected = 0;
    gap = 0;
    shortRun = 0;
    calmWindows = 0;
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
