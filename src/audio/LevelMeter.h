#pragma once

#include <cstdint>
#include <memory>

// A level meter that the audio callback feeds with blocks of interleaved int16
// samples. Implementations must be safe to feed from the audio thread while
// the GUI thread draws them.
class LevelMeter
{
public:
    virtual ~LevelMeter() = default;

    virtual void process(const int16_t* samples, int frames, int channels) = 0;
};

// What the GUI hands to the audio side as a meter (a meter item): an object
// whose levels live apart from it, shared with whoever feeds them. The GUI
// thread may destroy the object while a block feeds its levels; the levels go
// only once nothing can feed them any more (see LevelMeterSlot).
class LevelMeterSource
{
public:
    virtual ~LevelMeterSource() = default;

    virtual std::shared_ptr<LevelMeter> levelMeter() const = 0;
};
