#pragma once

#include <cstdint>

class RingBuffer;

// Where the audio kernel puts the blocks to record (the recording manager):
// the own input and the session as played, each a ring of interleaved stereo
// int16 that flush() writes on to disk. Called on the audio callback thread,
// except setSampleRate.
class RecordingSink
{
public:
    virtual ~RecordingSink() = default;

    virtual void setSampleRate(int rate) = 0;
    virtual bool isRecording() const = 0;
    virtual RingBuffer* soloRing() = 0;
    virtual RingBuffer* sessionRing() = 0;
    virtual void flush() = 0;
    // The signal scope fed with both, or none.
    virtual void addToAnalyser(const int16_t* solo, const int16_t* session, int frames) = 0;
};
