#pragma once

#include <cstdint>

// What the stream callback hands each block to (the audio kernel). Blocks are
// interleaved int16: the output always 2 channels, the input inputChannels
// channels (0 means no input block at all). Runs on the audio callback thread,
// except setSampleRate, which runs once on the GUI thread before the stream.
// processSession and processOutputTest write every sample of the output block.
class AudioProcessor
{
public:
    virtual ~AudioProcessor() = default;

    virtual void setSampleRate(int rate) = 0;
    // Called just before a stream opens (on the engine thread) and when
    // session blocks begin (on the GUI thread): whatever the processor holds
    // from before is stale. Safe to call from any thread.
    virtual void discardStaleAudio() { }
    virtual void processSession(int16_t* output, int16_t* input, int frames, int inputChannels) = 0;
    virtual void processInputTest(const int16_t* input, int frames, int inputChannels) = 0;
    virtual void processOutputTest(int16_t* output, int frames) = 0;
};
