#include "audio/AudioEngine.h"

#include "app/Logger.h"
#include "audio/AudioBackend.h"
#include "audio/AudioProcessor.h"
#include "audio/AudioRenderer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>
#include <QTimerEvent>
#include <QtGlobal>
#include <cstring>

namespace {
constexpr int outputChannels = 2;

void log(const QString& line)
{
    Logger::instance()->setConsole(QStringLiteral("AudioEngine - ") + line);
}
} // namespace

AudioEngine::AudioEngine(QObject* parent, int sampleRate, int bufferFrames)
    : QObject(parent)
    , sampleRate(sampleRate)
    , blockLength(unsigned(bufferFrames))
{
}

AudioEngine::~AudioEngine()
{
    stopStream();
    if (probeTimer != -1)
        killTimer(probeTimer);
    backend.reset();
}

void AudioEngine::setProcessor(AudioProcessor* newProcessor)
{
    processor.store(newProcessor, std::memory_order_release);
}

void AudioEngine::setRenderer(AudioRenderer* newRenderer)
{
    renderer.store(newRenderer, std::memory_order_release);
}

void AudioEngine::releaseProcessing()
{
    processor.store(nullptr, std::memory_order_seq_cst);
    renderer.store(nullptr, std::memory_order_seq_cst);
    // A block (or call) that counted itself in before the stores may hold the
    // old pointers until it leaves; one that counts itself in after them reads
    // null (both sides are sequentially consistent). So when the count is
    // seen at 0, nothing reaches the old ones any more.
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    while (callsInside.load(std::memory_order_seq_cst) != 0) {
        if (!told && waited.elapsed() >= 1000) {
            log(QStringLiteral("A block is still running in the audio path: waiting for it to end"));
            told = true;
        }
        QThread::usleep(100);
    }
}

// Outside the blocks, as they do: the processor is not freed while this runs.
void AudioEngine::discardStaleAudio()
{
    callsInside.fetch_add(1, std::memory_order_seq_cst);
    if (AudioProcessor* kernel = processor.load(std::memory_order_seq_cst))
        kernel->discardStaleAudio();
    callsInside.fetch_sub(1, std::memory_order_release);
}

int AudioEngine::mode() const
{
    return sessionActive.load(std::memory_order_relaxed) ? int(SessionMode)
                                                         : storedMode.load(std::memory_order_relaxed);
}

void AudioEngine::setMode(int newMode)
{
    storedMode.store(newMode, std::memory_order_relaxed);
    Q_EMIT modeChanged();
}

void AudioEngine::setSessionActive(bool active)
{
    if (active && !sessionActive.load(std::memory_order_relaxed))
        discardStaleAudio();
    sessionActive.store(active, std::memory_order_relaxed);
}

// Runs first on the engine thread. The probe timer starts here rather than at
// construction, so that it belongs to this thread from the outset.
void AudioEngine::start()
{
    if (probeTimer == -1)
        probeTimer = startTimer(probeIntervalMs, Qt::CoarseTimer);
    try {
        backend = AudioBackend::create();
    } catch (const RtAudioError& error) {
        log(QStringLiteral("Failed to open the audio library: %1")
                .arg(QString::fromStdString(error.getMessage())));
    }
}

void AudioEngine::timerEvent(QTimerEvent*)
{
    probe();
    retryStream();
}

void AudioEngine::probe()
{
    if (!backend)
        return;
    QJsonObject list;
    try {
        // Counted once: each count is a query of its own, and one the sound
        // server did not take finds no device at all.
        const unsigned int count = backend->deviceCount();
        for (unsigned int i = 0; i < count; ++i) {
            const QString key = QString::number(i);
            RtAudio::DeviceInfo info;
            try {
                info = backend->deviceInfo(i);
            } catch (const RtAudioError&) {
                qWarning("%s", Q_FUNC_INFO);
            }
            if (info.name.empty()) {
                // The library could not read this one: a JACK server too busy to
                // take the query's connection, or a list that changed between
                // the count and the query. What was known of it stands until a
                // later probe reads it, so that a busy moment does not take the
                // device from a running stream; one never read is left out.
                if (deviceList.contains(key)) {
                    log(QStringLiteral("Device %1 could not be read: its last description stands").arg(key));
                    list.insert(key, deviceList.value(key));
                }
                continue;
            }
            if (backend->isOwnStream(info.name))
                continue;
            QJsonArray rates;
            for (unsigned int rate : info.sampleRates)
                rates.append(double(rate));
            list.insert(key,
                QJsonObject{{QStringLiteral("name"), QString::fromStdString(info.name)},
                    {QStringLiteral("probed"), info.probed}, {QStringLiteral("sampleRates"), rates},
                    {QStringLiteral("inputChannels"), double(info.inputChannels)},
                    {QStringLiteral("outputChannels"), double(info.outputChannels)},
                    {QStringLiteral("isDefaultInput"), info.isDefaultInput},
                    {QStringLiteral("isDefaultOutput"), info.isDefaultOutput},
                    {QStringLiteral("isInput"), info.inputChannels != 0},
                    {QStringLiteral("isOutput"), info.outputChannels != 0}});
        }
    } catch (const RtAudioError&) {
        qWarning("%s", Q_FUNC_INFO); // the count itself failed: announce what was found
    }
    if (list == deviceList)
        return;
    deviceList = list;
    Q_EMIT devicesChanged(deviceList);
}

// The index of the first device of that name. One the library cannot read
// now counts as the last probe described it, as in the list the choice was
// made from.
unsigned int AudioEngine::findDevice(const QString& name)
{
    if (!backend)
        return noDevice;
    try {
        const unsigned int count = backend->deviceCount();
        for (unsigned int i = 0; i < count; ++i) {
            QString found;
            try {
                found = QString::fromStdString(backend->deviceInfo(i).name);
            } catch (const RtAudioError&) {
            }
            if (found.isEmpty())
                found = deviceList.value(QString::number(i))
                            .toObject()
                            .value(QStringLiteral("name"))
                            .toString();
            if (found == name)
                return i;
        }
    } catch (const RtAudioError&) {
    }
    return noDevice;
}

void AudioEngine::startStream(const QString& inputDeviceName, int firstInputChannel, int inputChannelCount,
    const QString& outputDeviceName, int firstOutputChannel, int outputChannelCount)
{
    pendingStart = StreamRequest{inputDeviceName, firstInputChannel, inputChannelCount, outputDeviceName,
        firstOutputChannel, outputChannelCount};
    failedAttempts = 0;
    lastStartError.clear();
    closeStream(); // a new request replaces a stream still open
    retryStream();
}

// Opens the stream last asked for when it has not started yet: at once, then
// at every probe until it starts or another stream is asked for. A device the
// library could not find or open at one moment (a JACK server too busy to
// answer) is there at the next. A failure is logged when it first happens and
// when its reason changes.
void AudioEngine::retryStream()
{
    if (!pendingStart)
        return;
    const StreamRequest& request = *pendingStart;
    inputChannels.store(request.inputChannelCount, std::memory_order_relaxed);
    inputParameters.deviceId = findDevice(request.inputDeviceName);
    inputParameters.nChannels = unsigned(qMax(request.inputChannelCount, 0));
    inputParameters.firstChannel = unsigned(qMax(request.firstInputChannel, 0));
    outputParameters.deviceId = findDevice(request.outputDeviceName);
    outputParameters.nChannels = unsigned(qMax(request.outputChannelCount, 0));
    outputParameters.firstChannel = unsigned(qMax(request.firstOutputChannel, 0));

    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_SCHEDULE_REALTIME;
    options.numberOfBuffers = 0;
    options.priority = 0;
    try {
        if (!backend)
            throw RtAudioError("no audio library", RtAudioError::DRIVER_ERROR);
        discardStaleAudio();
        backend->openStream(&outputParameters, request.inputChannelCount > 0 ? &inputParameters : nullptr,
            RTAUDIO_SINT16, unsigned(sampleRate), &blockLength, &AudioEngine::streamCallback, this, &options,
            &AudioEngine::errorCallback);
        backend->startStream();
    } catch (const RtAudioError& error) {
        ++failedAttempts;
        const QString reason = QString::fromStdString(error.getMessage());
        if (reason != lastStartError)
            log(QStringLiteral("Failed to start stream: %1").arg(reason));
        lastStartError = reason;
        closeStream(); // opened, but it did not start
        return;
    }
    if (failedAttempts == 1)
        log(QStringLiteral("The stream started after 1 failed attempt"));
    else if (failedAttempts > 1)
        log(QStringLiteral("The stream started after %1 failed attempts").arg(failedAttempts));
    pendingStart.reset();
}

void AudioEngine::stopStream()
{
    pendingStart.reset();
    closeStream();
}

void AudioEngine::closeStream()
{
    if (!backend)
        return;
    try {
        if (backend->isStreamOpen())
            backend->closeStream();
    } catch (const RtAudioError& error) {
        log(QStringLiteral("Failed to stop stream: %1").arg(QString::fromStdString(error.getMessage())));
    }
}

int AudioEngine::streamCallback(
    void* output, void* input, unsigned int frames, double, RtAudioStreamStatus, void* engine)
{
    static_cast<AudioEngine*>(engine)->process(
        static_cast<int16_t*>(output), static_cast<int16_t*>(input), int(frames));
    return 0;
}

// One block on the library's callback thread. The output block arrives holding
// the previous block: the session and the output test write all of it, and
// every other case starts from silence, so nothing stale is played again.
void AudioEngine::process(int16_t* output, int16_t* input, int frames)
{
    if (!output)
        return;
    const int channels = inputChannels.load(std::memory_order_relaxed);
    if (channels <= 0)
        input = nullptr;
    callsInside.fetch_add(1, std::memory_order_seq_cst);
    AudioProcessor* kernel = processor.load(std::memory_order_seq_cst);
    const int current = kernel ? mode() : int(SilenceMode);
    if (current == SessionMode) {
        kernel->processSession(output, input, frames, input ? channels : 0);
    } else if (current == OutputTestMode) {
        kernel->processOutputTest(output, frames);
    } else {
        std::memset(output, 0, size_t(frames) * outputChannels * sizeof(int16_t));
        if (current == InputTestMode)
            kernel->processInputTest(input, frames, input ? channels : 0);
        // SilenceMode, or a mode that does not exist: silence.
    }
    if (AudioRenderer* player = renderer.load(std::memory_order_seq_cst))
        player->render(output, frames);
    callsInside.fetch_sub(1, std::memory_order_release);
}

void AudioEngine::errorCallback(RtAudioError::Type, const std::string& text)
{
    log(QStringLiteral("error: %1").arg(QString::fromStdString(text)));
}
