/*
 * Plays the audio library from one process-wide state that the static test controls and the
 * backend instances both use. install() clears that state and registers a factory for fakes; the
 * test then sets devices and faults, and the code under test counts, probes, opens, starts and
 * closes through an instance. openStream() stores the callback, startStream() lets runBlock() call
 * it, and closeStream() drops it. A mutex guards the state because the two sides may be on
 * different threads.
 */
#include "support/FakeAudioBackend.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <atomic>

namespace {
// The mutex guards every field except closeBlocked, which is atomic so that a waiting
// closeStream() can poll it without the lock.
struct SharedState
{
    QMutex mutex;
    std::vector<RtAudio::DeviceInfo> devices;
    int unprobeable = -1;
    int unreadable = -1;
    // Counts down in deviceCount(). With 2, two counts report the real number, the third reports 0
    // and leaves -1, which turns the fault off again.
    int countsUntilEmpty = -1;
    unsigned int settledBlockLength = 0;
    std::vector<FakeAudioBackend::StreamOpen> opens;
    int closes = 0;
    bool open = false;
    bool running = false;
    RtAudioCallback callback = nullptr;
    void* userData = nullptr;
    std::atomic<bool> closeBlocked{false};
};

SharedState& state()
{
    static SharedState shared;
    return shared;
}

// Resets field by field, since the mutex it holds cannot be assigned over. Clearing closeBlocked
// also releases a closeStream() still waiting, which then finds no open stream and counts no
// close.
void resetState()
{
    SharedState& s = state();
    QMutexLocker lock(&s.mutex);
    s.devices.clear();
    s.unprobeable = -1;
    s.unreadable = -1;
    s.countsUntilEmpty = -1;
    s.settledBlockLength = 0;
    s.opens.clear();
    s.closes = 0;
    s.open = s.running = false;
    s.callback = nullptr;
    s.userData = nullptr;
    s.closeBlocked = false;
}
} // namespace

void FakeAudioBackend::install()
{
    resetState();
    AudioBackend::setFactory([] { return std::make_unique<FakeAudioBackend>(); });
}

void FakeAudioBackend::uninstall()
{
    AudioBackend::setFactory(nullptr);
    resetState();
}

RtAudio::DeviceInfo FakeAudioBackend::device(const std::string& name, unsigned int inputs,
    unsigned int outputs, bool defaultInput, bool defaultOutput, std::vector<unsigned int> rates)
{
    RtAudio::DeviceInfo info;
    info.probed = true;
    info.name = name;
    info.inputChannels = inputs;
    info.outputChannels = outputs;
    info.duplexChannels = std::min(inputs, outputs);
    info.isDefaultInput = defaultInput;
    info.isDefaultOutput = defaultOutput;
    info.sampleRates = std::move(rates);
    info.nativeFormats = RTAUDIO_SINT16;
    return info;
}

void FakeAudioBackend::setDevices(const std::vector<RtAudio::DeviceInfo>& devices)
{
    QMutexLocker lock(&state().mutex);
    state().devices = devices;
}

void FakeAudioBackend::setUnprobeable(int index)
{
    QMutexLocker lock(&state().mutex);
    state().unprobeable = index;
}

void FakeAudioBackend::setUnreadable(int index)
{
    QMutexLocker lock(&state().mutex);
    state().unreadable = index;
}

void FakeAudioBackend::setCountEmptyAfter(int counts)
{
    QMutexLocker lock(&state().mutex);
    state().countsUntilEmpty = counts;
}

// An open does not use this value up; it applies until it is set again or the state is reset.
void FakeAudioBackend::setSettledBlockLength(unsigned int frames)
{
    QMutexLocker lock(&state().mutex);
    state().settledBlockLength = frames;
}

// Returns a copy made under the lock, so the caller can inspect it while further streams open.
std::vector<FakeAudioBackend::StreamOpen> FakeAudioBackend::opens()
{
    QMutexLocker lock(&state().mutex);
    return state().opens;
}

int FakeAudioBackend::closes()
{
    QMutexLocker lock(&state().mutex);
    return state().closes;
}

bool FakeAudioBackend::streamRunning()
{
    QMutexLocker lock(&state().mutex);
    return state().running;
}

// Does nothing unless a stream was started. The callback gets stream time 0.0 and status 0, and
// its return value is ignored.
void FakeAudioBackend::runBlock(void* output, void* input, unsigned int frames)
{
    RtAudioCallback callback;
    void* userData;
    {
        // The lock ends with this scope, before the callback runs. The mutex is not recursive, so
        // a callback that used the fake would otherwise deadlock.
        QMutexLocker lock(&state().mutex);
        if (!state().running)
            return;
        callback = state().callback;
        userData = state().userData;
    }
    callback(output, input, frames, 0.0, 0, userData);
}

unsigned int FakeAudioBackend::deviceCount()
{
    QMutexLocker lock(&state().mutex);
    // The first test short-circuits, so -1 is not decremented and stays switched off.
    if (state().countsUntilEmpty >= 0 && state().countsUntilEmpty-- == 0)
        return 0;
    return unsigned(state().devices.size());
}

RtAudio::DeviceInfo FakeAudioBackend::deviceInfo(unsigned int index)
{
    QMutexLocker lock(&state().mutex);
    // The range check comes first, so a fault set for an index beyond the list has no effect. An
    // index set as both unprobeable and unreadable throws.
    if (index >= state().devices.size())
        throw RtAudioError("RtApi::getDeviceInfo: device ID is invalid!", RtAudioError::INVALID_USE);
    if (int(index) == state().unprobeable)
        throw RtAudioError("RtApi::getDeviceInfo: error probing device.", RtAudioError::WARNING);
    if (int(index) == state().unreadable)
        return RtAudio::DeviceInfo();
    return state().devices[index];
}

// All refusals come before the first change, so an open that throws leaves no record and no open
// stream. Either direction may be null; its fields in the record then keep their defaults.
void FakeAudioBackend::openStream(RtAudio::StreamParameters* output, RtAudio::StreamParameters* input,
    RtAudioFormat format, unsigned int sampleRate, unsigned int* bufferFrames, RtAudioCallback callback,
    void* userData, RtAudio::StreamOptions* options, RtAudioErrorCallback)
{
    QMutexLocker lock(&state().mutex);
    SharedState& s = state();
    if (s.open)
        throw RtAudioError("RtApi::openStream: a stream is already open!", RtAudioError::INVALID_USE);
    if (output && output->deviceId >= s.devices.size())
        throw RtAudioError(
            "RtApi::openStream: output device parameter value is invalid.", RtAudioError::INVALID_USE);
    if (input && input->deviceId >= s.devices.size())
        throw RtAudioError(
            "RtApi::openStream: input device parameter value is invalid.", RtAudioError::INVALID_USE);
    // Written back through the caller's pointer before the record is made, so both see the settled
    // length: asked for 256 with 512 set, both get 512.
    if (s.settledBlockLength)
        *bufferFrames = s.settledBlockLength;
    StreamOpen record;
    if (output) {
        record.outputDevice = output->deviceId;
        record.outputChannels = output->nChannels;
        record.firstOutputChannel = output->firstChannel;
    }
    if (input) {
        record.hasInput = true;
        record.inputDevice = input->deviceId;
        record.inputChannels = input->nChannels;
        record.firstInputChannel = input->firstChannel;
    }
    record.format = format;
    record.sampleRate = sampleRate;
    record.bufferFrames = *bufferFrames;
    record.flags = options ? options->flags : 0;
    s.opens.push_back(record);
    s.open = true;
    s.callback = callback;
    s.userData = userData;
}

// Needs an earlier openStream(); until this call runBlock() stays silent.
void FakeAudioBackend::startStream()
{
    QMutexLocker lock(&state().mutex);
    if (!state().open)
        throw RtAudioError("RtApi::startStream: no open stream!", RtAudioError::INVALID_USE);
    state().running = true;
}

bool FakeAudioBackend::isStreamOpen()
{
    QMutexLocker lock(&state().mutex);
    return state().open;
}

void FakeAudioBackend::setCloseBlocked(bool blocked)
{
    state().closeBlocked = blocked;
}

void FakeAudioBackend::closeStream()
{
    // Waits before taking the lock, so other calls on the fake still work while a close hangs.
    // setCloseBlocked() takes no lock either and can end the wait.
    while (state().closeBlocked)
        QThread::msleep(5);
    QMutexLocker lock(&state().mutex);
    // Closing without an open stream is allowed and is not counted, so closes() counts only real
    // closes.
    if (!state().open)
        return;
    // Running is cleared together with open, so no separate stop is needed before closing.
    state().open = state().running = false;
    state().callback = nullptr;
    ++state().closes;
}
