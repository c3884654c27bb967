#pragma once

#include <cstdint>

// A level meter that the audio callback feeds with blocks of interleaved int16
// samples. Implementations must be safe to feed from the audio thread while
// the GUI thread draws them.
class LevelMeter
{
public:
    virtual ~LevelMeter() = default;

    virtual void process(const int16_t* samples, int frames, int channels) = 0;
};
