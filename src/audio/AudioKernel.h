#pragma once

#include "audio/AudioPlayer.h"
#include "audio/AudioProcessor.h"
#include "audio/LevelMeterSlot.h"
#include "session/DatagramSocket.h"
#include "video/VideoFrameQueue.h"

#include <QObject>
#include <QPointer>
#include <array>
#include <atomic>
#include <cstdint>

class Participant;
class RecordingSink;
class SessionAudioSource;
class SRConverter;

// The work of every audio block. During a session: the user's gain, the own
// meter, the conversion to and from the 48000 Hz of the wire, monitoring, the
// datagrams to and from every participant and the mix of what they send, by
// each participant's route; what piles up in a participant's receive ring
// beyond its jitter margin is dropped (ReceiveBacklog), and stale audio goes
// when a stream opens, a session begins or a peer connects. Outside a session: the input test (the dialog
// meter) and the output test tone. Runs on the audio callback thread; the
// setters run on the GUI thread.
//
// Peer audio datagram: one block of 128 frames of int16 little-endian PCM at
// 48000 Hz, 256 bytes mono or 512 bytes stereo (left, right), nothing else.
class AudioKernel : public QObject, public AudioProcessor
{
    Q_OBJECT
    Q_PROPERTY(int bufferSize READ bufferSize WRITE setBufferSize NOTIFY bufferSizeChanged)
    Q_PROPERTY(bool forceMono READ forceMono WRITE setForceMono NOTIFY forceMonoChanged)
    Q_PROPERTY(
        QObject* homeVolumeMeter READ homeVolumeMeter WRITE setHomeVolumeMeter NOTIFY homeVolumeMeterChanged)
    Q_PROPERTY(QObject* dialogVolumeMeter READ dialogVolumeMeter WRITE setDialogVolumeMeter NOTIFY
            dialogVolumeMeterChanged)
    Q_PROPERTY(int inputChannelCount READ inputChannelCount NOTIFY inputChannelCountChanged)
    Q_PROPERTY(int sampleRate READ sampleRate NOTIFY sampleRateChanged)
    Q_PROPERTY(AudioPlayer* audioPlayer READ audioPlayer CONSTANT)

public:
    static constexpr int wireFrames = 128;
    static constexpr int monoDatagramBytes = wireFrames * 2;
    static constexpr int stereoDatagramBytes = wireFrames * 4;
    // The converter holds at most 1024 stereo frames each way.
    static constexpr int maxFrames = 1024;
    static constexpr int timerIntervalMs = 30;
    // Frames that the callback let go of, released on the GUI thread at the next
    // timer tick.
    static constexpr int maxRetiredFrames = 64;

    explicit AudioKernel(QObject* parent = nullptr);
    ~AudioKernel() override;

    // Gain on frames × channels samples in place: trunc(s × gain), wrapped to 16
    // bits; other channel counts than 1 and 2 are left alone.
    static void applyGain(int16_t* samples, int frames, int channels, float gain);
    // Adds frames of a participant (1 or 2 channels) into a stereo mix by route.
    static void mixInto(int16_t* mix, const int16_t* samples, int frames, int channels, int route);

    void setSessionSource(SessionAudioSource* source);
    // Set before the stream starts.
    void setRecordingSink(RecordingSink* sink);
    // Returns once no running block can still use the previous self participant,
    // which the caller may then release; it waits as long as that takes.
    void setSelfParticipant(Participant* participant);
    Participant* selfParticipant() const { return self.load(std::memory_order_acquire); }

    int bufferSize() const { return int(bufferSizeValue); }
    void setBufferSize(int size) { bufferSizeValue = float(size); }
    bool forceMono() const { return forceMonoValue; }
    void setForceMono(bool value);
    QObject* homeVolumeMeter() const { return homeMeter; }
    void setHomeVolumeMeter(QObject* meter);
    QObject* dialogVolumeMeter() const { return dialogMeterObject; }
    void setDialogVolumeMeter(QObject* meter);
    int inputChannelCount() const { return 1; }
    int sampleRate() const { return rate; }
    SRConverter* converter() const { return srConverter; }
    // The sound-effect player, the stream's renderer; a child of the kernel.
    AudioPlayer* audioPlayer() const { return player; }

    // A test hook: the next session block first waits ms milliseconds, as a
    // stalled callback would.
    void stallNextBlock(int ms) { stallMs.store(ms, std::memory_order_relaxed); }

    void setSampleRate(int rate) override;
    void discardStaleAudio() override;
    void processSession(int16_t* output, int16_t* input, int frames, int inputChannels) override;
    void processInputTest(const int16_t* input, int frames, int inputChannels) override;
    void processOutputTest(int16_t* output, int frames) override;

Q_SIGNALS:
    void bufferSizeChanged();
    void forceMonoChanged();
    void homeVolumeMeterChanged();
    void dialogVolumeMeterChanged();
    void inputChannelCountChanged();
    void sampleRateChanged();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void beginBlock();
    void endBlock();
    void runSession(int16_t* output, int16_t* input, int frames, int inputChannels);
    void exchangeNetwork(int frames, int inputChannels, Participant* me);
    void resynchronise();
    void deliverAudio(qint64 length);
    qint64 pollSocket(bool video, int maxBytes);
    void receiveAudio();
    void moveVideoFrames(Participant* me);
    void retire(const QVideoFrame& frame);
    void receiveVideo();
    void sendCaptured(int inputChannels);
    void mixParticipants();
    void waitForRunningBlock() const;
    void reportBacklogs();

    int rate = 0;
    float bufferSizeValue = 0.0f;
    bool forceMonoValue = false;
    SRConverter* srConverter = nullptr;
    AudioPlayer* player = nullptr;
    SessionAudioSource* session = nullptr;
    RecordingSink* recorder = nullptr;
    std::atomic<Participant*> self{nullptr};
    // The self participant a running block reads, from before its first read
    // to after its last; null otherwise.
    std::atomic<Participant*> selfInUse{nullptr};
    QPointer<QObject> homeMeter;
    QObject* dialogMeterObject = nullptr; // cleared when it is destroyed
    LevelMeterSlot dialogMeter;
    double tonePhase = 0.0;
    int capturedFrames = 0;
    int timerTicks = 0;
    std::atomic<int> stallMs{0};

    // The network phase of the block before ran: when it did not (a new
    // stream, a session that just became active), what the sockets and the
    // receive rings hold is stale.
    bool exchangedLastBlock = false;
    std::atomic<bool> streamFresh{true};
    // Within one block, a socket found empty is not asked again.
    bool audioSocketEmpty = false;
    bool videoSocketEmpty = false;

    // Set while a block runs; a setter that replaces what a block reads waits
    // for the block to end, never the other way round.
    std::atomic<bool> blockRunning{false};
    std::atomic<quint64> blocksDone{0};

    // Fixed work buffers of the callback.
    std::array<int16_t, maxFrames * 2> stereoCopy{};
    // The own input for the video recording, one float plane per channel.
    std::array<float, maxFrames> videoLeft{};
    std::array<float, maxFrames> videoRight{};
    std::array<int16_t, maxFrames * 2> captured{};
    std::array<int16_t, maxFrames * 2> sendScratch{};
    std::array<int16_t, maxFrames * 2> peerScratch{};
    std::array<int16_t, maxFrames * 2> mix{};
    std::array<char, 2048> datagram{};
    // The callback never releases the last reference to a frame (that would free
    // its pixels on the audio thread): what it lets go of waits here.
    VideoFrameQueue retiredFrames{maxRetiredFrames};
    DatagramSocket::Endpoint sender;
};
