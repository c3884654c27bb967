#pragma once

#include "audio/AudioBackend.h"

#include <QString>
#include <memory>

class PulseDeviceWatcher;

// The audio library itself, opened for one explicitly chosen API: PulseAudio
// unless the environment variable TARVANE_AUDIO_API asks for "jack" or "alsa".
// (Left to itself the library falls back to whatever API has devices.)
//
// On PulseAudio the library connects anew to the server for every device count
// it is asked for, and keeps a little of every such connection; so the count
// is asked again only when the server says that its devices changed.
//
// On JACK the devices are asked of a second instance of the library, not of
// the one that runs the stream: a query that fails in a way the library calls
// an error (a device that went between its count and its description) would
// otherwise go to the stream's error handler, which aborts the running stream.
// Here it is thrown to the prober instead. (JACK's stream finds its device by
// listing the ports afresh when it opens, so the two instances agree.)
//
// The library's own warnings on standard error are off: without a PulseAudio
// server it would repeat one at every probe. Instead, whether the server can be
// reached is said once, and again whenever that changes.
class RtAudioBackend : public AudioBackend
{
public:
    RtAudioBackend();
    ~RtAudioBackend() override;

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

    RtAudio& queries() { return separateQueries ? *separateQueries : audio; }

    RtAudio audio;
    std::unique_ptr<RtAudio> separateQueries; // JACK only
    bool soundServerReachable = true;
    std::unique_ptr<PulseDeviceWatcher> watcher;
    int knownCount = -1;
};
