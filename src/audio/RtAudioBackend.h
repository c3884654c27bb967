#pragma once

#include "audio/AudioBackend.h"

#include <QString>

// The audio library itself, opened for one explicitly chosen API: PulseAudio
// unless the environment variable TARVANE_AUDIO_API asks for "jack" or "alsa".
// (Left to itself the library falls back to whatever API has devices.)
//
// The library's own warnings on standard error are off: without a PulseAudio
// server it would repeat one at every probe. Instead, whether the server can be
// reached is said once, and again whenever that changes.
class RtAudioBackend : public AudioBackend
{
public:
    RtAudioBackend();

    static RtAudio::Api chosenApi();

    unsigned int deviceCount() override;
    RtAudio::DeviceInfo deviceInfo(unsigned int index) override;
    void openStream(RtAudio::StreamParameters* output, RtAudio::StreamParameters* input, RtAudioFormat format,
        unsigned int sampleRate, unsigned int* bufferFrames, RtAudioCallback callback, void* userData,
        RtAudio::StreamOptions* options, RtAudioErrorCallback errorCallback) override;
    void startStream() override;
    bool isStreamOpen() override;
    void closeStream() override;
    bool isOwnStream(const std::string& deviceName) const override;

private:
    void noteSoundServer(bool reachable);

    RtAudio audio;
    bool soundServerReachable = true;
};
