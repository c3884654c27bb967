#include "audio/AudioKernel.h"

#include "app/Logger.h"
#include "audio/LevelMeterSlot.h"
#include "audio/RecordingSink.h"
#include "audio/SRConverter.h"
#include "audio/SessionAudioSource.h"
#include "session/DatagramSocket.h"
#include "session/Participant.h"
#include "session/RingBuffer.h"
#include "session/SocketManager.h"
#include "video/VideoDatagram.h"
#include "video/VideoProvider.h"
#include "video/VideoRecording.h"

#include <QMutexLocker>
#include <QThread>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace {
// The receive counts are logged at most this often.
constexpr int reportIntervalMs = 1000;
// Datagrams read at once when the socket's contents are stale.
constexpr int maxDrainedDatagrams = 4096;

// Two's-complement wrap to 16 bits of any int.
inline int16_t wrap(int32_t value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

// trunc(s × gain) wrapped to 16 bits, through a wide integer so that no
// conversion is out of range.
inline int16_t scaled(int16_t sample, float gain)
{
    const float product = std::trunc(float(sample) * gain);
    if (!std::isfinite(product) || std::fabs(product) > 1e9f)
        return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(product) & 0xFFFF));
}
} // namespace

AudioKernel::AudioKernel(QObject* parent)
    : QObject(parent)
    , player(new AudioPlayer(this))
{
    startTimer(timerIntervalMs, Qt::CoarseTimer);
}

AudioKernel::~AudioKernel() = default;

void AudioKernel::timerEvent(QTimerEvent*)
{
    while (!retiredFrames.isEmpty())
        retiredFrames.take();
    Q_EMIT bufferSizeChanged();
    if (++timerTicks * timerIntervalMs >= reportIntervalMs) {
        timerTicks = 0;
        reportBacklogs();
    }
}

// Once a second on the GUI thread: what each participant's receive backlog
// dropped and found short since the last report. The counts are copied under
// the lock and logged after it, so the callback never waits for the log.
void AudioKernel::reportBacklogs()
{
    if (!session)
        return;
    struct Counts
    {
        QString id;
        uint32_t dropped;
        uint32_t underruns;
        int margin;
    };
    QVarLengthArray<Counts, 8> changed;
    {
        QMutexLocker lock(&participantsMutex);
        for (Participant* participant : session->sessionParticipants()) {
            ReceiveBacklog& backlog = participant->receiveBacklog();
            uint32_t dropped = 0;
            uint32_t underruns = 0;
            if (backlog.takeNewCounts(&dropped, &underruns))
                changed.append({participant->id(), dropped, underruns, backlog.marginBlocks()});
        }
    }
    for (const Counts& counts : changed) {
        Logger::instance()->setConsole(QStringLiteral(
            "AudioKernel - Participant %1: %2 blocks dropped, %3 blocks short; margin %4 blocks")
                                           .arg(counts.id)
                                           .arg(counts.dropped)
                                           .arg(counts.underruns)
                                           .arg(counts.margin));
    }
}

void AudioKernel::setSessionSource(SessionAudioSource* source)
{
    session = source;
}

void AudioKernel::setRecordingSink(RecordingSink* sink)
{
    recorder = sink;
}

void AudioKernel::setSelfParticipant(Participant* participant)
{
    Participant* old = self.exchange(participant, std::memory_order_seq_cst);
    // A block that took the old one before the exchange holds it in selfInUse
    // until its last use of it, which waits for nothing; a later block sees the
    // new one. So this wait ends, and after it nothing reaches the old one.
    while (old && selfInUse.load(std::memory_order_seq_cst) == old)
        QThread::usleep(100);
}

void AudioKernel::setForceMono(bool value)
{
    forceMonoValue = value;
    Q_EMIT forceMonoChanged();
}

void AudioKernel::setHomeVolumeMeter(QObject* meter)
{
    if (meter == homeMeter)
        return;
    homeMeter = meter; // shown by the home page; the audio path does not feed it
    Q_EMIT homeVolumeMeterChanged();
}

void AudioKernel::setDialogVolumeMeter(QObject* meter)
{
    if (meter == dialogMeterObject)
        return;
    if (dialogMeterObject)
        disconnect(dialogMeterObject, &QObject::destroyed, this, nullptr);
    dialogMeterObject = meter;
    // Returns once no block feeds the previous meter's levels.
    dialogMeter.set(meter);
    if (meter) {
        // A meter that goes away while set counts as no meter from then on. Its
        // levels outlive it until then, so a block may still feed them.
        connect(meter, &QObject::destroyed, this, [this] { setDialogVolumeMeter(nullptr); });
    }
    Q_EMIT dialogVolumeMeterChanged();
}

void AudioKernel::discardStaleAudio()
{
    streamFresh.store(true, std::memory_order_relaxed);
}

void AudioKernel::setSampleRate(int newRate)
{
    player->setSampleRate(newRate);
    rate = newRate;
    if (!srConverter)
        srConverter = new SRConverter(this, 2, 2);
    srConverter->setOutputRatio(float(newRate) / 48000.0f);
    srConverter->setInputRatio(48000.0f / float(newRate));
    if (recorder)
        recorder->setSampleRate(newRate);
    Q_EMIT sampleRateChanged();
}

void AudioKernel::applyGain(int16_t* samples, int frames, int channels, float gain)
{
    if (channels != 1 && channels != 2)
        return;
    for (int i = 0; i < frames * channels; ++i)
        samples[i] = scaled(samples[i], gain);
}

void AudioKernel::mixInto(int16_t* target, const int16_t* samples, int frames, int channels, int route)
{
    for (int i = 0; i < frames; ++i) {
        int16_t& left = target[2 * i];
        int16_t& right = target[2 * i + 1];
        if (channels == 2) {
            const int32_t l = samples[2 * i];
            const int32_t r = samples[2 * i + 1];
            switch (route) {
            case Participant::LeftAndRight:
                left = wrap(left + l);
                right = wrap(right + r);
                break;
            case Participant::Left:
                left = wrap(left + (l + r) / 2);
                break;
            case Participant::Right:
                right = wrap(right + (l + r) / 2);
                break;
            default:
                break;
            }
        } else {
            const int32_t s = samples[i];
            if (route == Participant::LeftAndRight || route == Participant::Left)
                left = wrap(left + s);
            if (route == Participant::LeftAndRight || route == Participant::Right)
                right = wrap(right + s);
        }
    }
}

// A setter that has just replaced something a block reads waits here until no
// block that may have read the old value still runs: at most one block, and
// the audio thread never waits for the GUI thread. There is no time limit: the
// caller frees the old value next. The blocks that read the dialog meter (the
// input and output tests) take no lock, so the one awaited always ends.
void AudioKernel::waitForRunningBlock() const
{
    if (!blockRunning.load(std::memory_order_seq_cst))
        return;
    const quint64 seen = blocksDone.load(std::memory_order_acquire);
    while (blockRunning.load(std::memory_order_acquire) && blocksDone.load(std::memory_order_acquire) == seen)
        QThread::usleep(100);
}

void AudioKernel::beginBlock()
{
    blockRunning.store(true, std::memory_order_seq_cst);
}

void AudioKernel::endBlock()
{
    selfInUse.store(nullptr, std::memory_order_seq_cst);
    blocksDone.fetch_add(1, std::memory_order_release);
    blockRunning.store(false, std::memory_order_release);
}

void AudioKernel::processInputTest(const int16_t* input, int frames, int inputChannels)
{
    beginBlock();
    exchangedLastBlock = false;
    if (input && dialogMeter.isSet() && inputChannels > 0) {
        const int copied = std::min(frames, maxFrames) * std::min(inputChannels, 2);
        std::copy(input, input + copied, stereoCopy.begin());
        dialogMeter.process(
            stereoCopy.data(), copied / std::min(inputChannels, 2), std::min(inputChannels, 2));
    }
    endBlock();
}

void AudioKernel::processOutputTest(int16_t* output, int frames)
{
    beginBlock();
    exchangedLastBlock = false;
    for (int i = 0; i < frames; ++i) {
        tonePhase += 2764.601535159018 / (rate > 0 ? rate : 48000);
        const auto s = int16_t(std::trunc(std::sin(tonePhase) * 0.25 * 32767.0));
        output[2 * i] = output[2 * i + 1] = s;
    }
    if (dialogMeter.isSet()) {
        const int copied = std::min(frames, maxFrames);
        std::copy(output, output + copied * 2, stereoCopy.begin());
        dialogMeter.process(stereoCopy.data(), copied, 2);
    }
    endBlock();
}

void AudioKernel::processSession(int16_t* output, int16_t* input, int frames, int inputChannels)
{
    if (const int ms = stallMs.exchange(0, std::memory_order_relaxed); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms)); // the test hook's stall
    beginBlock();
    // What the converter cannot serve (and anything past the largest block it
    // holds) is silence, never the previous block.
    std::fill(output, output + std::max(frames, 0) * 2, int16_t(0));
    runSession(output, input, std::clamp(frames, 0, maxFrames), input ? inputChannels : 0);
    endBlock();
}

void AudioKernel::runSession(int16_t* output, int16_t* input, int n, int a)
{
    // The self participant is published as in use before it is read, and read
    // again after: a setter that replaced it meanwhile either sees it in use and
    // waits, or this block takes the new one.
    Participant* me = self.load(std::memory_order_seq_cst);
    selfInUse.store(me, std::memory_order_seq_cst);
    while (self.load(std::memory_order_seq_cst) != me) {
        me = self.load(std::memory_order_seq_cst);
        selfInUse.store(me, std::memory_order_seq_cst);
    }

    // 1. Own gain, in place.
    if (input && me)
        applyGain(input, n, a, me->muted() ? 0.0f : me->gain());

    // 2. Stereo copy of the captured block.
    std::fill(stereoCopy.begin(), stereoCopy.begin() + n * 2, int16_t(0));
    if (input && a == 2)
        std::copy(input, input + n * 2, stereoCopy.begin());
    else if (input && a == 1)
        for (int i = 0; i < n; ++i)
            stereoCopy[size_t(2 * i)] = stereoCopy[size_t(2 * i + 1)] = input[i];

    // 3. Own meter.
    if (input && a > 0 && me)
        me->levelMeter().process(input, n, a);

    // 4. Converter: the captured block in, the mix of earlier blocks out.
    if (srConverter) {
        srConverter->writeInput(stereoCopy.data(), n);
        srConverter->readOutput(output, n);
    }

    // 5. Recordings, before monitoring. The own video recording takes the own
    // input as float planes, whether or not the session is recorded to WAV.
    if (me)
        if (VideoRecording* video = me->videoProvider()->recorder()) {
            for (int i = 0; i < n; ++i) {
                videoLeft[size_t(i)] = float(stereoCopy[size_t(2 * i)]) / 32767.0f;
                videoRight[size_t(i)] = float(stereoCopy[size_t(2 * i + 1)]) / 32767.0f;
            }
            video->writeAudio(videoLeft.data(), videoRight.data(), n);
        }
    // The own input and the session as played.
    if (recorder && recorder->isRecording()) {
        if (RingBuffer* solo = recorder->soloRing())
            solo->write(stereoCopy.data(), n * 4);
        if (RingBuffer* played = recorder->sessionRing())
            played->write(output, n * 4);
        recorder->addToAnalyser(stereoCopy.data(), output, n);
        recorder->flush();
    }

    // 6. Monitoring: the own input is heard, after the recordings were fed.
    if (input && me && me->monitor() && (a == 1 || a == 2))
        mixInto(output, input, n, a, Participant::LeftAndRight);

    // The self participant is not read past this point.
    selfInUse.store(nullptr, std::memory_order_seq_cst);

    // 7. The session may have ended meanwhile.
    if (!session || !session->isSessionActive()) {
        exchangedLastBlock = false;
        return;
    }

    QMutexLocker lock(&participantsMutex);
    exchangeNetwork(n, a, me);
}

// 8-11: under participantsMutex. n passes over the sockets, each taking at most
// one datagram from each and sending what the converter has captured, then the
// mix of what the participants sent. A socket found empty is not asked again in
// this block: what waits when the block starts is taken as before, what comes
// later waits for the next block.
void AudioKernel::exchangeNetwork(int n, int a, Participant* me)
{
    audioSocketEmpty = false;
    videoSocketEmpty = false;
    resynchronise();
    capturedFrames = 0;
    for (int pass = 0; pass < n; ++pass) {
        moveVideoFrames(me);
        receiveVideo();
        receiveAudio();
        sendCaptured(a);
    }
    mixParticipants();
}

// Stale audio goes before the block's passes. After a new stream, or when the
// block before had no network phase, everything that waits in the audio
// socket and every receive ring is stale. When a peer has just connected, its
// ring is emptied, after what waits in the socket went to its owners.
void AudioKernel::resynchronise()
{
    const bool fresh = streamFresh.exchange(false, std::memory_order_relaxed) || !exchangedLastBlock;
    exchangedLastBlock = true;
    const QList<Participant*>& participants = session->sessionParticipants();
    const bool connecting = std::any_of(participants.begin(), participants.end(),
        [](const Participant* participant) { return participant->receiveResetPending(); });
    if (!fresh && !connecting)
        return;
    for (int i = 0; i < maxDrainedDatagrams; ++i) {
        const qint64 length = pollSocket(false, int(datagram.size()));
        if (length < 0)
            break;
        if (!fresh)
            deliverAudio(length);
    }
    for (Participant* participant : participants) {
        if (participant->takeReceiveReset() || fresh) {
            participant->receiveBuffer()->clear();
            participant->receiveBacklog().reset();
        }
    }
    audioSocketEmpty = false;
}

// The video frames of one pass: at most one of the own frames to every connected
// participant's outgoing queue, and every frame that a participant's receiver
// decoded to that participant's provider for display. Copies share the pixels;
// frames that fall out of a full queue are retired, not released.
void AudioKernel::moveVideoFrames(Participant* me)
{
    if (me && me->videoProvider()->hasFrames()) {
        // Also an invalid (blank) frame is retired: its last reference may be this one.
        const QVideoFrame frame = me->videoProvider()->takeFrame();
        if (frame.isValid()) {
            for (Participant* participant : session->sessionParticipants()) {
                if (!participant->connected())
                    continue;
                QVideoFrame dropped = frame;
                if (participant->pushOutgoingFrame(frame, &dropped))
                    retire(dropped);
            }
        }
        retire(frame);
    }
    for (Participant* participant : session->sessionParticipants()) {
        while (participant->hasReceivedFrames()) {
            const QVideoFrame frame = participant->takeReceivedFrame();
            if (!frame.isValid()) {
                retire(frame);
                continue;
            }
            QVideoFrame dropped = frame;
            if (participant->videoProvider()->queueDisplayFrame(frame, &dropped))
                retire(dropped);
        }
    }
}

// A full retire queue releases its oldest frame here: the one case in which the
// callback may free pixels, when the GUI thread has not run for a long while.
void AudioKernel::retire(const QVideoFrame& frame)
{
    retiredFrames.push(frame);
}

// One waiting datagram of at most maxBytes from a session socket, read under
// that socket's mutex; its length, or -1 when none waits (the socket then
// counts as empty for the rest of the block). The sender lands in a plain
// member: neither reading nor matching it allocates.
qint64 AudioKernel::pollSocket(bool video, int maxBytes)
{
    bool& empty = video ? videoSocketEmpty : audioSocketEmpty;
    if (empty)
        return -1;
    SocketManager* sockets = session->sessionSockets();
    if (!sockets) {
        empty = true;
        return -1;
    }
    QMutexLocker lock(video ? sockets->videoSocketMutex() : sockets->audioSocketMutex());
    DatagramSocket* socket = video ? sockets->videoSocket() : sockets->audioSocket();
    const qint64 length
        = socket && socket->isBound() ? socket->readDatagram(datagram.data(), maxBytes, &sender) : -1;
    if (length < 0)
        empty = true;
    return length;
}

void AudioKernel::receiveVideo()
{
    // Read into the larger buffer, so that a longer datagram shows its length
    // instead of arriving cut to a plausible 1500 bytes; only whole video
    // datagrams are queued, copied into the participant's fixed pool.
    const qint64 length = pollSocket(true, int(datagram.size()));
    if (length != VideoDatagram::size)
        return;
    for (Participant* participant : session->sessionParticipants()) {
        if (participant->connected() && participant->isVideoSender(sender)) {
            participant->pushVideoDatagram(datagram.data(), int(length));
            return;
        }
    }
}

void AudioKernel::receiveAudio()
{
    const qint64 length = pollSocket(false, int(datagram.size()));
    if (length >= 0)
        deliverAudio(length);
}

// The datagram just read, to the connected participant that sent it.
void AudioKernel::deliverAudio(qint64 length)
{
    // Only whole blocks: any other length would shift every later sample.
    if (length != monoDatagramBytes && length != stereoDatagramBytes)
        return;
    for (Participant* participant : session->sessionParticipants()) {
        if (!participant->connected() || !participant->isAudioSender(sender))
            continue;
        participant->setStereo(length == stereoDatagramBytes);
        participant->receiveAudio(datagram.data(), int(length));
        return;
    }
}

void AudioKernel::sendCaptured(int a)
{
    int k = srConverter ? srConverter->inputFramesAvailable() : 0;
    if (k > 0) {
        k = std::min(k, maxFrames);
        capturedFrames += k;
        srConverter->readInput(captured.data(), k);
    }
    for (Participant* participant : session->sessionParticipants()) {
        const int ch = (a == 2 && participant->hasCapability(Participant::acceptsStereo)) ? 2 : 1;
        RingBuffer* ring = participant->sendBuffer();
        if (k > 0 && participant->connected()) {
            if (ch == 2) {
                ring->write(captured.data(), k * 4);
            } else {
                for (int i = 0; i < k; ++i)
                    sendScratch[size_t(i)] = captured[size_t(2 * i)];
                ring->write(sendScratch.data(), k * 2);
            }
        }
        // The wire block is always 128 frames, whatever the stream's block length.
        const int bytes = wireFrames * ch * 2;
        if (ring->available() >= bytes) {
            ring->read(sendScratch.data(), bytes);
            participant->sendAudio(reinterpret_cast<const char*>(sendScratch.data()), bytes);
        }
    }
}

void AudioKernel::mixParticipants()
{
    if (!srConverter)
        return;
    const int free = srConverter->outputFramesFree();
    if (free <= 0 || capturedFrames <= 0)
        return;
    const int m = std::min({capturedFrames, free, maxFrames});
    std::fill(mix.begin(), mix.begin() + m * 2, int16_t(0));
    for (Participant* participant : session->sessionParticipants()) {
        const int ch = participant->stereo() ? 2 : 1;
        const int bytes = m * ch * 2;
        RingBuffer* ring = participant->receiveBuffer();
        // What piled up beyond the jitter's margin goes, in whole blocks.
        ring->discard(participant->receiveBacklog().beforeRead(ring->available(), bytes, ch * 2));
        if (ring->available() < bytes)
            continue; // heard once the whole amount is there; what it holds stays
        std::fill(peerScratch.begin(), peerScratch.begin() + m * ch, int16_t(0));
        ring->read(peerScratch.data(), bytes);
        applyGain(peerScratch.data(), m, ch, participant->muted() ? 0.0f : participant->gain());
        participant->levelMeter().process(peerScratch.data(), m, ch);
        mixInto(mix.data(), peerScratch.data(), m, ch, participant->route());
    }
    srConverter->writeOutput(mix.data(), m);
}
