#include "audio/RtAudioBackend.h"

#include "app/Logger.h"
#include "audio/JackDeviceList.h"
#include "audio/PulseDeviceWatcher.h"

namespace {
// JACK lists the client of an open stream under the library's client name.
constexpr const char* jackClientPrefix = "RtApiJack";
} // namespace

RtAudioBackend::RtAudioBackend()
    : audio(chosenApi())
{
    audio.showWarnings(false);
    Logger::instance()->setConsole(
        QStringLiteral("AudioEngine - Audio API: %1")
            .arg(QString::fromStdString(RtAudio::getApiDisplayName(audio.getCurrentApi()))));
    if (audio.getCurrentApi() == RtAudio::LINUX_PULSE)
        watcher = std::make_unique<PulseDeviceWatcher>();
    if (audio.getCurrentApi() == RtAudio::UNIX_JACK)
        jackDevices = std::make_unique<JackDeviceList>();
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
    if (!watcher) {
        const unsigned int count = jackDevices ? jackDevices->count() : audio.getDeviceCount();
        // Nothing is counted when the JACK server did not take the list's
        // client (a server busy at that moment). While our stream is open on
        // that server, its devices are there: the last count stands (a device
        // that cannot be read then keeps its last description).
        if (count == 0 && knownCount > 0 && audio.isStreamOpen())
            return unsigned(knownCount);
        knownCount = int(count);
        return count;
    }
    // Without a server the library would still list the devices it found last.
    const bool changed = watcher->takeChange();
    noteSoundServer(watcher->isConnected());
    if (!soundServerReachable) {
        knownCount = -1;
        return 0;
    }
    if (knownCount < 0 || changed)
        knownCount = int(audio.getDeviceCount());
    return unsigned(knownCount);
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
    return jackDevices ? jackDevices->info(index) : audio.getDeviceInfo(index);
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
