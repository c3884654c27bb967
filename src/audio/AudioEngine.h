#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <RtAudio.h>
#include <atomic>
#include <memory>
#include <optional>

class AudioBackend;
class AudioProcessor;
class AudioRenderer;

// The client's one contact with the audio hardware. Lives on a thread of its
// own: probes the devices every 3000 ms and announces the list when it changed,
// and opens, starts and closes the one duplex stream (int16, interleaved, 2
// output channels, 0 to 2 input channels) when the audio manager asks. The
// stream callback runs on the library's thread and hands every block to the
// processor (the audio kernel) by mode, then to the renderer (sound effects).
class AudioEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)

public:
    enum Mode {
        SessionMode = 0,
        InputTestMode = 1,
        OutputTestMode = 2,
        SilenceMode = 3,
    };
    Q_ENUM(Mode)

    static constexpr int probeIntervalMs = 3000;
    static constexpr unsigned int noDevice = ~0u;

    explicit AudioEngine(QObject* parent = nullptr, int sampleRate = 48000, int bufferFrames = 128);
    ~AudioEngine() override;

    // Set before the stream opens; read by the callback thread.
    void setProcessor(AudioProcessor* processor);
    void setRenderer(AudioRenderer* renderer);
    // From any thread, while the stream may run: no block is handed to the
    // processor or the renderer any more. Returns once no running block can
    // still reach either, so that their owner may free them; that takes as long
    // as the block in flight takes, which waits for nothing.
    void releaseProcessing();

    // SessionMode while a session is active, the stored mode otherwise.
    int mode() const;
    void setMode(int mode);
    void setSessionActive(bool active);

    unsigned int findDevice(const QString& name);
    QJsonObject devices() const { return deviceList; }
    unsigned int bufferFrames() const { return blockLength; }

public Q_SLOTS:
    void start();
    void startStream(const QString& inputDeviceName, int firstInputChannel, int inputChannelCount,
        const QString& outputDeviceName, int firstOutputChannel, int outputChannelCount);
    void stopStream();
    void probe();
    // Opens the stream last asked for when it has not started yet (run after
    // every probe).
    void retryStream();

Q_SIGNALS:
    void devicesChanged(QJsonObject devices);
    void modeChanged();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    static int streamCallback(void* output, void* input, unsigned int frames, double streamTime,
        RtAudioStreamStatus status, void* engine);
    static void errorCallback(RtAudioError::Type type, const std::string& text);
    void process(int16_t* output, int16_t* input, int frames);
    void discardStaleAudio();
    void closeStream();

    struct StreamRequest
    {
        QString inputDeviceName;
        int firstInputChannel = 0;
        int inputChannelCount = 0;
        QString outputDeviceName;
        int firstOutputChannel = 0;
        int outputChannelCount = 0;
    };

    int probeTimer = -1;
    std::atomic<int> storedMode{SilenceMode};
    std::atomic<bool> sessionActive{false};
    int sampleRate;
    unsigned int blockLength;
    std::atomic<int> inputChannels{0};
    std::atomic<AudioProcessor*> processor{nullptr};
    std::atomic<AudioRenderer*> renderer{nullptr};
    // Blocks, and calls of the processor outside them, between their first
    // read of the processor or renderer and their last use of it.
    std::atomic<int> callsInside{0};
    RtAudio::StreamParameters inputParameters;
    RtAudio::StreamParameters outputParameters;
    std::unique_ptr<AudioBackend> backend;
    QJsonObject deviceList;
    // The stream asked for, until it has started.
    std::optional<StreamRequest> pendingStart;
    int failedAttempts = 0;
    QString lastStartError;
};
