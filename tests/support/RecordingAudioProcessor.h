/*
 * Takes the place of both the audio kernel and the renderer, so a single object sees the calls for
 * a block. Session and output-test calls overwrite the output with their own marker, while
 * render() adds to what is already there: a sample of 1007 means session then renderer, 2007
 * output test then renderer. The fields are atomics, so a test may read them while another thread
 * runs the callbacks.
 */
#pragma once

#include "audio/AudioProcessor.h"
#include "audio/AudioRenderer.h"

#include <atomic>

// Counts what the stream callback hands to the kernel and the player, and
// writes a marker into the output so a test can tell who wrote a block.
class RecordingAudioProcessor : public AudioProcessor, public AudioRenderer
{
public:
    static constexpr int16_t sessionMarker = 1000;
    static constexpr int16_t outputTestMarker = 2000;
    static constexpr int16_t rendererAddition = 7;

    void setSampleRate(int rate) override { sampleRate = rate; }
    void discardStaleAudio() override { ++staleAudioDiscards; }
    void processSession(int16_t* output, int16_t* input, int frames, int inputChannels) override
    {
        ++sessionBlocks;
        lastFrames = frames;
        lastInputChannels = inputChannels;
        lastInputPresent = input != nullptr;
        // Output is interleaved stereo whatever inputChannels says: 480 frames fill 960 samples.
        for (int i = 0; i < frames * 2; ++i)
            output[i] = sessionMarker;
    }
    void processInputTest(const int16_t* input, int frames, int inputChannels) override
    {
        ++inputTestBlocks;
        lastFrames = frames;
        lastInputChannels = inputChannels;
        lastInputPresent = input != nullptr;
    }
    void processOutputTest(int16_t* output, int frames) override
    {
        // There is no input here, so lastInputChannels and lastInputPresent keep the values of an
        // earlier call.
        ++outputTestBlocks;
        lastFrames = frames;
        for (int i = 0; i < frames * 2; ++i)
            output[i] = outputTestMarker;
    }
    void render(int16_t* output, int frames) override
    {
        ++renderedBlocks;
        for (int i = 0; i < frames * 2; ++i)
            output[i] = int16_t(output[i] + rendererAddition);
    }

    std::atomic<int> sampleRate{0};
    std::atomic<int> sessionBlocks{0};
    std::atomic<int> staleAudioDiscards{0};
    std::atomic<int> inputTestBlocks{0};
    std::atomic<int> outputTestBlocks{0};
    std::atomic<int> renderedBlocks{0};
    std::atomic<int> lastFrames{0};
    // Starts at -1 so that "no block yet" differs from a block with 0 input channels.
    std::atomic<int> lastInputChannels{-1};
    std::atomic<bool> lastInputPresent{false};
};
