#pragma once

#include <cstdint>

// Mixes sound effects into each output block (2 interleaved int16 channels),
// after the block's own processing. Runs on the audio callback thread.
class AudioRenderer
{
public:
    virtual ~AudioRenderer() = default;

    virtual void render(int16_t* output, int frames) = 0;
};
