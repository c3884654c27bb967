#pragma once

#include "audio/LevelMeter.h"

#include <atomic>
#include <cstdint>
#include <memory>

class QObject;

// Where the audio callback finds a meter to feed: a participant's, the input
// test's. The GUI thread sets it and shares the ownership of the levels, so the
// meter item they belong to may go at any time. A block borrows the levels for
// one process call; setting the slot waits, on the GUI thread, until borrowed
// levels are back, and only then lets go of them. The block never waits: one
// that finds the levels borrowed by another thread skips them.
class LevelMeterSlot
{
public:
    LevelMeterSlot() = default;
    ~LevelMeterSlot();
    LevelMeterSlot(const LevelMeterSlot&) = delete;
    LevelMeterSlot& operator=(const LevelMeterSlot&) = delete;

    // GUI thread. The levels of object when it is a LevelMeterSource, else none;
    // returns once no block feeds the previous levels.
    void set(QObject* object);
    void set(std::shared_ptr<LevelMeter> meter);
    bool isSet() const { return current.load(std::memory_order_relaxed) != nullptr; }

    // Audio thread: feeds the levels, if any. Neither allocates nor waits.
    void process(const int16_t* samples, int frames, int channels);

private:
    std::shared_ptr<LevelMeter> owner; // GUI thread only
    // The levels that a block may borrow, the borrowed mark while one does, or null.
    std::atomic<LevelMeter*> current{nullptr};
};
