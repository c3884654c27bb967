#pragma once

#include <cstdint>

// What the recording manager feeds while it records: the signal scope of the
// session page. addSamples runs on the audio callback thread and may neither
// allocate nor wait; clear runs on the GUI thread once a recording stops.
class SignalAnalyser
{
public:
    virtual ~SignalAnalyser() = default;

    // frames of the own input and of the session as played, each stereo int16.
    virtual void addSamples(const int16_t* input, const int16_t* output, int frames) = 0;
    virtual void clear() = 0;
};
