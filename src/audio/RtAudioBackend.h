#pragma once

#include "audio/AudioBackend.h"

#include <QString>
#include <memory>

class JackDeviceList;
class PulseDeviceWatcher;

// The audio library itself, opened for one explicitly chosen API: PulseAudio
// unless the environment variable TARVANE_AUDIO_API asks for "jack" or "alsa".
// (Left to itself the library falls back to whatever API has devices.)
//
// On PulseAudio the library connects anew to the server for every device count
// it is asked for, and keeps a little of every such connection; so the count
// is asked again only when the server says that its devices changed.
//
// On JACK the devices are read through a client of our own kept open
// (JackDeviceList), numbered as the library numbers them when it opens the
// stream; the library would open and close a client for every query.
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

    RtAudio audio;
    std::unique_ptr<JackDeviceList> jackDevices;
    bool soundServerReachable = true;
    std::unique_ptr<PulseDeviceWatcher> watcher;
    int knownCount = -1;
};
