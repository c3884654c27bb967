#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

// Keeps a participant's receive ring near a target so that what piles up
// (a start-up burst, a stalled callback on either side, the audio that comes
// in after a run of short reads) does not stay for the rest of the session as
// delay.
//
// Before each mix the audio path tells it how much the ring holds and how much
// the mix reads. From that it follows the ring's level as it would be had
// every mix read in full (a short read lowers it by what was missing), so that
// a late block shows as a dip of the level however the mixes went. Over a
// window of about a second of mixed audio it takes the deepest dip: how far
// the level fell below its mean of the last few tenths of a second. Blocks
// that come in steady bursts dip by about half a burst; a block late by n mixes
// dips by n blocks; a rise (a burst after a stalled callback) is no dip. Then:
// - the margin is the floor plus the deepest dip of the last few windows
//   (about eight seconds), in whole blocks, at most the cap: it follows the
//   jitter actually seen, rising after the window that showed more and falling
//   back once that window is forgotten, so an impairment that ended no longer
//   costs delay and occasional late blocks never add up;
// - a window in which the ring ran short for longer than the cap in a row is a
//   stall (or a pause of the peer), which no margin would cover: it counts as
//   a window without a dip;
// - when the ring never ran short in the window and its lowest fill after a
//   read (the spare) stayed above the margin, the excess whole blocks are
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
    // Windows whose dips the margin covers.
    static constexpr int memoryWindows = 8;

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
    int framesInWindow = 0;
    int lowestSpare = 0;
    bool ranShort = false;
    int shortRun = 0; // the current run of short reads
    bool stalled = false; // a run of short reads longer than the cap in the window
    // The level had every mix read in full is the spare less what the short
    // reads missed since the last calm window.
    int missing = 0;
    // The level's recent mean, times the mixes it smooths over; none before the first mix.
    std::optional<int64_t> smoothed;
    int deepestDip = 0; // in the window

    // The dips of the last windows, oldest overwritten first.
    std::array<int, memoryWindows> dips{};
    int nextDip = 0;

    std::atomic<int> margin{floorBlocks * blockFrames};
    std::atomic<uint32_t> dropped{0};
    std::atomic<uint32_t> shortReads{0};
    // The reporting thread's own.
    uint32_t reportedDrops = 0;
    uint32_t reportedUnderruns = 0;
};
