#pragma once

#include <RtAudio.h>
#include <functional>
#include <memory>
#include <string>

// What the audio engine needs of the audio library: the device enumeration and
// the one duplex stream. The client runs on RtAudio (RtAudioBackend); tests can
// put a fake in its place with setFactory. Failures are thrown as RtAudioError,
// as the library itself does.
class AudioBackend
{
public:
    using Factory = std::function<std::unique_ptr<AudioBackend>()>;

    virtual ~AudioBackend() = default;

    virtual unsigned int deviceCount() = 0;
    virtual RtAudio::DeviceInfo deviceInfo(unsigned int index) = 0;
    virtual void openStream(RtAudio::StreamParameters* output, RtAudio::StreamParameters* input,
        RtAudioFormat format, unsigned int sampleRate, unsigned int* bufferFrames, RtAudioCallback callback,
        void* userData, RtAudio::StreamOptions* options, RtAudioErrorCallback errorCallback)
        = 0;
    virtual void startStream() = 0;
    virtual bool isStreamOpen() = 0;
    virtual void closeStream() = 0;

    // True for a device that is only the client's own open stream (a sound
    // server may list it while the stream runs).
    virtual bool isOwnStream(const std::string& deviceName) const;

    // A backend from the factory in force: RtAudio unless a test replaced it.
    static std::unique_ptr<AudioBackend> create();
    // An empty factory restores RtAudio.
    static void setFactory(Factory factory);
};
