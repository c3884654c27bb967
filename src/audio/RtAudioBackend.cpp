#include "audio/RtAudioBackend.h"

#include "app/Logger.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>

namespace {
// JACK lists the client of an open stream under the library's client name.
constexpr const char* jackClientPrefix = "RtApiJack";

// Whether a PulseAudio server answers a connection, found the way the library
// looks for one.
bool pulseServerReachable()
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return false;
    bool reachable = false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tarvane");
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY)
                reachable = true;
            if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state))
                break;
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    return reachable;
}
} // namespace

RtAudioBackend::RtAudioBackend()
    : audio(chosenApi())
{
    audio.showWarnings(false);
    Logger::instance()->setConsole(
        QStringLiteral("AudioEngine - Audio API: %1")
            .arg(QString::fromStdString(RtAudio::getApiDisplayName(audio.getCurrentApi()))));
}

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
    // Without a server the library would still list the devices it found last.
    if (audio.getCurrentApi() == RtAudio::LINUX_PULSE) {
        noteSoundServer(pulseServerReachable());
        if (!soundServerReachable)
            return 0;
    }
    return audio.getDeviceCount();
}

void RtAudioBackend::noteSoundServer(bool reachable)
{
    if (reachable == soundServerReachable)
        return;
    soundServerReachable = reachable;
    // A probe's failure, so through Qt's message handler (standard error) as well as the log.
    const QString line = reachable ? QStringLiteral("AudioEngine - The sound server is reachable again")
                                   : QStringLiteral("AudioEngine - No sound server is reachable: no audio "
                                                    "devices until one is");
    qWarning("%s", qPrintable(line));
    Logger::instance()->setConsole(line);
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
