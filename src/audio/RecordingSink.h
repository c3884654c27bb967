#pragma once

#include <cstdint>

class RingBuffer;

// Where the audio kernel puts the blocks to record (the recording manager):
// the own input and the session as played, each a ring of interleaved stereo
// int16 that the sink writes on to disk off the audio thread. Called on the
// audio callback thread, except setSampleRate.
//
// Per block: isRecording(); only when it returned true, write the rings (what
// does not fit is dropped, never waited for), feed addToAnalyser and whatever
// else records, and end with flush(), exactly once. Between the two the sink
// keeps the rings and the analyser in place; a stop waits for that block.
class RecordingSink
{
public:
    virtual ~RecordingSink() = default;

    virtual void setSampleRate(int rate) = 0;
    virtual bool isRecording() = 0;
    virtual RingBuffer* soloRing() = 0;
    virtual RingBuffer* sessionRing() = 0;
    // The signal scope fed with both, or none.
    virtual void addToAnalyser(const int16_t* solo, const int16_t* session, int frames) = 0;
    // The block's recording is done: the last call of the block.
    virtual void flush() = 0;
};
