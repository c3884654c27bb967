#include "audio/RtAudioBackend.h"

#include "app/Logger.h"
#include "audio/PulseDeviceWatcher.h"

namespace {
// JACK lists the client of an open stream under the library's client name.
constexpr const char* jackClientPrefix = "RtApiJack";
} // namespace

RtAudioBackend::RtAudioBackend()
    : audio(chosenApi())
{
    Logger::instance()->setConsole(
        QStringLiteral("AudioEngine - Audio API: %1")
            .arg(QString::fromStdString(RtAudio::getApiDisplayName(audio.getCurrentApi()))));
    if (audio.getCurrentApi() == RtAudio::LINUX_PULSE)
        watcher = std::make_unique<PulseDeviceWatcher>();
}

RtAudioBackend::~RtAudioBackend() = default;

RtAudio::Api RtAudioBackend::chosenApi()
{
    const QString name = qEnvironmentVariable("TARVANE_AUDIO_API").trimmed().toLower();
    if (name == QLatin1String("jack"))
        return RtAudio::UNIX_JACK;
    if (name == QLatin1String("alsa"))
        return RtAudio::LINUX_ALSA;
    return RtAudio::LINUX_PULSE;
}

unsigned int RtAudioBackend::deviceCount()
{
    if (!watcher)
        return audio.getDeviceCount();
    if (knownCount < 0 || watcher->takeChange()) {
        knownCount = -1;
        knownCount = int(audio.getDeviceCount());
    }
    return unsigned(knownCount);
}

RtAudio::DeviceInfo RtAudioBackend::deviceInfo(unsigned int index)
{
    return audio.getDeviceInfo(index);
}

void RtAudioBackend::openStream(RtAudio::StreamParameters* output, RtAudio::StreamParameters* input,
    RtAudioFormat format, unsigned int sampleRate, unsigned int* bufferFrames, RtAudioCallback callback,
    void* userData, RtAudio::StreamOptions* options, RtAudioErrorCallback errorCallback)
{
    audio.openStream(
        output, input, format, sampleRate, bufferFrames, callback, userData, options, errorCallback);
}

void RtAudioBackend::startStream()
{
    audio.startStream();
}

bool RtAudioBackend::isStreamOpen()
{
    return audio.isStreamOpen();
}

void RtAudioBackend::closeStream()
{
    audio.closeStream();
}

bool RtAudioBackend::isOwnStream(const std::string& deviceName) const
{
    return chosenApi() == RtAudio::UNIX_JACK && deviceName.rfind(jackClientPrefix, 0) == 0;
}
