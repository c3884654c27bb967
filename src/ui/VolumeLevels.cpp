/*
 * Follows the loudness of audio blocks with envelopes that move a little per sample. process works
 * on local copies and stores the results once per block; the stores are relaxed, so a reader may
 * pair a new left level with an old right one.
 */
#include "ui/VolumeLevels.h"

#include <cmath>

namespace {
// From 0, one full-scale sample lifts the level only to 0.0005.
inline float follow(float level, int16_t sample)
{
    const float x = std::fabs(float(sample) / 32767.0f);
    return x > level ? 0.0005f * x + 0.9995f * level : 0.9999f * level;
}
} // namespace

void VolumeLevels::process(const int16_t* samples, int frames, int channels)
{
    // Stored even when the block turns out empty.
    channelCount.store(channels, std::memory_order_relaxed);
    if (!samples || frames <= 0)
        return;
    float left = levelLeft.load(std::memory_order_relaxed);
    float right = levelRight.load(std::memory_order_relaxed);
    if (channels == 1) {
        for (int i = 0; i < frames; ++i)
            left = follow(left, samples[i]);
    } else {
        for (int i = 0; i < frames; ++i) {
            left = follow(left, samples[2 * i]);
            right = follow(right, samples[2 * i + 1]);
        }
    }
    levelLeft.store(left, std::memory_order_relaxed);
    levelRight.store(right, std::memory_order_relaxed);
    dirty.store(true, std::memory_order_relaxed);
}

void VolumeLevels::setLevels(float left, float right)
{
    levelLeft.store(left, std::memory_order_relaxed);
    levelRight.store(right, std::memory_order_relaxed);
    dirty.store(true, std::memory_order_relaxed);
}
