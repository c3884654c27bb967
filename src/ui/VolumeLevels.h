#pragma once

#include "audio/LevelMeter.h"

#include <atomic>
#include <cstdint>

// The two level envelopes of a meter item, kept apart from the item so that the
// audio callback may still feed them while the GUI thread destroys the item.
// process runs on the audio thread; the item's timer and painting read the
// values. Each is one word accessed as a relaxed atomic, without a lock.
class VolumeLevels : public LevelMeter
{
public:
    // Per sample: x = |sample / 32767|; the envelope L rises to
    // 0.0005 × x + 0.9995 × L when x > L, and falls to 0.9999 × L otherwise.
    // One channel feeds the left envelope; otherwise even samples feed the left
    // and odd samples the right.
    void process(const int16_t* samples, int frames, int channels) override;

    int channels() const { return channelCount.load(std::memory_order_relaxed); }
    float left() const { return levelLeft.load(std::memory_order_relaxed); }
    float right() const { return levelRight.load(std::memory_order_relaxed); }
    void setLevels(float left, float right);
    // Whether a level changed since the last call; clears the mark.
    bool takeDirty() { return dirty.exchange(false, std::memory_order_relaxed); }

private:
    std::atomic<int32_t> channelCount{0};
    std::atomic<float> levelLeft{0.0f};
    std::atomic<float> levelRight{0.0f};
    std::atomic<bool> dirty{false};
    static_assert(std::atomic<float>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free
            && std::atomic<bool>::is_always_lock_free,
        "the audio thread shares the levels without a lock");
};
