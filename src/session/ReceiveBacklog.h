#pragma once

#include <atomic>
#include <cstdint>

// Keeps a participant's receive ring near a target so that what piles up
// (a start-up burst, a stalled callback on either side) does not stay for the
// rest of the session as delay.
//
// Before each mix the audio path tells it how much the ring holds and how much
// the mix reads. Over a window of about a second of mixed audio it watches the
// lowest fill the ring reached after a read (the spare) and the longest run of
// mixes during which nothing arrived (the gap). At the end of a window:
// - when the ring ran short in the window for at most the cap's length in a
//   row (an underrun), the margin grows by a block: the jitter was larger than
//   it allowed for; a longer run of short reads is a stall (or a pause of the
//   peer), which no margin would cover: it leaves the margin as it was;
// - otherwise the margin follows the gap seen: the floor plus half the gap,
//   rising at once, and falling by one block a window once a few windows in a
//   row had no underrun (a margin lowered right after the jitter that raised it
//   would only run short again: a click every other second); always between
//   the floor and the cap;
// - when the spare never went below the margin, the excess whole blocks are
//   dropped from the front of the ring, so the ring converges to the margin.
// Drops are whole 128-frame blocks of the ring's frame size, so mono and stereo
// frames stay aligned. Counts drops and underruns for a reader on another
// thread. Allocates nothing; one thread (the audio callback) drives it.
class ReceiveBacklog
{
public:
    static constexpr int blockFrames = 128;
    // About a second of audio at 48000 Hz.
    static constexpr int windowFrames = 375 * blockFrames;
    static constexpr int floorBlocks = 1;
    static constexpr int capBlocks = 16;
    // Windows without an underrun before the margin may fall.
    static constexpr int holdWindows = 8;

    // Before a mix: the bytes the ring holds, the bytes the mix reads and the
    // bytes of one frame (2 mono, 4 stereo). Returns the bytes to discard from
    // the front of the ring before reading: a whole number of blocks, mostly 0.
    int beforeRead(int heldBytes, int readBytes, int frameBytes);

    // Forgets everything seen (the ring was emptied); the counts stay.
    void reset();

    int marginBlocks() const { return margin.load(std::memory_order_relaxed) / blockFrames; }
    // Blocks dropped and mixes that found the ring short, since construction.
    uint32_t droppedBlocks() const { return dropped.load(std::memory_order_relaxed); }
    uint32_t underruns() const { return shortReads.load(std::memory_order_relaxed); }
    // For one reporting thread: the drops and underruns since its last call;
    // false when there were none.
    bool takeNewCounts(uint32_t* newDrops, uint32_t* newUnderruns);

private:
    void startWindow();
    int endWindow();

    // All in frames.
    bool primed = false; // something arrived since the last reset
    int expected = 0; // what the ring should hold now if nothing arrived
    int framesInWindow = 0;
    int lowestSpare = 0;
    int gap = 0; // the current run of mixes without arrivals
    int longestGap = 0;
    bool ranShort = false;
    int calmWindows = 0; // windows in a row without an underrun
    int shortRun = 0; // the current run of short reads
    bool jitterShort = false; // a run of short reads within the cap ended in the window

    std::atomic<int> margin{floorBlocks * blockFrames};
    std::atomic<uint32_t> dropped{0};
    std::atomic<uint32_t> shortReads{0};
    // The reporting thread's own.
    uint32_t reportedDrops = 0;
    uint32_t reportedUnderruns = 0;
};
