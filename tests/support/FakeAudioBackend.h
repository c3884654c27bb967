#pragma once

#include "audio/AudioBackend.h"

#include <vector>

// Stands in for the audio library: a device list the test sets, a record of
// every stream opened and closed, and the open stream's callback, which the
// test runs block by block on its own thread. The library's refusals (an
// invalid device, a second open) are thrown as it throws them. State is shared
// by every instance, since the engine makes its backend on its own thread.
class FakeAudioBackend : public AudioBackend
{
public:
    struct StreamOpen
    {
        unsigned int outputDevice = 0;
        unsigned int outputChannels = 0;
        unsigned int firstOutputChannel = 0;
        bool hasInput = false;
        unsigned int inputDevice = 0;
        unsigned int inputChannels = 0;
        unsigned int firstInputChannel = 0;
        RtAudioFormat format = 0;
        unsigned int sampleRate = 0;
        unsigned int bufferFrames = 0;
        RtAudioStreamFlags flags = 0;
    };

    // Makes the engine use fakes, with no devices and no stream.
    static void install();
    // Back to the real library.
    static void uninstall();

    static RtAudio::DeviceInfo device(const std::string& name, unsigned int inputs, unsigned int outputs,
        bool defaultInput = false, bool defaultOutput = false,
        std::vector<unsigned int> rates = {44100, 48000});
    static void setDevices(const std::vector<RtAudio::DeviceInfo>& devices);
    // Probing this index throws, as the library does for a device it cannot query.
    static void setUnprobeable(int index);
    // Probing this index gives an empty description, as the library does when
    // the sound server did not take its query (-1: none).
    static void setUnreadable(int index);
    // After this many more counts of the devices, one count finds none, as the
    // library does when the sound server did not take its query (-1: never).
    static void setCountEmptyAfter(int counts);
    // The block length the library settles on at the next open (0: the one asked for).
    static void setSettledBlockLength(unsigned int frames);

    // While set, closing the stream does not return, as a library whose
    // sound server stopped answering.
    static void setCloseBlocked(bool blocked);

    static std::vector<StreamOpen> opens();
    static int closes();
    static bool streamRunning();
    // Runs the running stream's callback once, as the library's thread would.
    static void runBlock(void* output, void* input, unsigned int frames);

    unsigned int deviceCount() override;
    RtAudio::DeviceInfo deviceInfo(unsigned int index) override;
    void openStream(RtAudio::StreamParameters* output, RtAudio::StreamParameters* input, RtAudioFormat format,
        unsigned int sampleRate, unsigned int* bufferFrames, RtAudioCallback callback, void* userData,
        RtAudio::StreamOptions* options, RtAudioErrorCallback errorCallback) override;
    void startStream() override;
    bool isStreamOpen() override;
    void closeStream() override;
};
