#pragma once

#include "audio/RecordingSink.h"
#include "recording/WavFileWriter.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class RingBuffer;
class SignalAnalyser;

// Records a running session into two WAV files at once, 16-bit stereo at the
// stream's rate, in the recordings folder: "B - Session.wav", what the user
// hears from the other participants, and "B - Solo.wav", the user's own input,
// where B is the start's local date and time ("MM-dd-yyyy at hh-mm-ss").
//
// The audio kernel is its recording sink: while recording, each callback block
// goes into two rings of 48000 bytes and nothing else happens on the audio
// thread. A writer thread of the recording drains the rings into the files in
// blocks of 12000 bytes, keeping each file's header current and flushing each
// block to disk; a stop writes what is left and closes both files. A file that
// cannot be written (a full disk) ends the recording as a stop does, keeping
// what both files hold so far, and recordingFailed tells why. Properties,
// slots and the 60 ms timer run on the GUI thread.
class RecordingManager : public QObject, public RecordingSink
{
    Q_OBJECT
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY recordingChanged)
    Q_PROPERTY(QString elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(float peak READ peak NOTIFY peakChanged)
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY autoStartChanged)
    Q_PROPERTY(QString filename READ filename NOTIFY filenameChanged)
    Q_PROPERTY(QObject* analyser READ analyser WRITE setAnalyser NOTIFY analyserChanged)

public:
    static constexpr int ringBytes = 48000;
    static constexpr int blockBytes = 12000;
    static constexpr int timerIntervalMs = 60;

    // The local date and time that names the files and that elapsed counts by.
    using Clock = std::function<QDateTime()>;

    explicit RecordingManager(QObject* parent = nullptr);
    ~RecordingManager() override;

    void setClock(Clock clock);

    bool recording() const { return recordingFlag; }
    void setRecording(bool value);
    QString elapsed() const;
    float peak() const { return peakValue.load(std::memory_order_relaxed); }
    bool autoStart();
    void setAutoStart(bool value);
    QString filename() const { return QString(); }
    QObject* analyser() const { return analyserObject; }
    void setAnalyser(QObject* analyser);

    // The two files of the running or last recording.
    QString sessionFilePath() const { return sessionPath; }
    QString soloFilePath() const { return soloPath; }

    // The sink: setSampleRate on the GUI thread, the rest on the audio thread.
    void setSampleRate(int rate) override;
    bool isRecording() override;
    RingBuffer* soloRing() override { return solo.get(); }
    RingBuffer* sessionRing() override { return session.get(); }
    void addToAnalyser(const int16_t* input, const int16_t* output, int frames) override;
    void flush() override;

public Q_SLOTS:
    void sessionStarted();
    void sessionEnded();
    void stop();
    // A video recording that ended on a failure of its own (the video
    // recorder has logged it): the user hears of it as of any recording.
    void videoRecordingFailed(const QString& filename, const QString& reason);

Q_SIGNALS:
    void recordingChanged();
    void elapsedChanged();
    void peakChanged();
    void autoStartChanged();
    void filenameChanged();
    void analyserChanged();
    // A start that could not open its files (nothing is left of them), or a
    // recording ended because a file could not be written (recording is false).
    void recordingFailed(const QString& message);
    // Both files are complete and closed.
    void recordingFinished(const QString& sessionFile, const QString& soloFile);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void start();
    void finish();
    void writerFailed(quint64 recording);
    void waitForBlocks() const;
    void runWriter();
    void drain(RingBuffer& ring, WavFileWriter& file, bool whole);
    void report(const QString& message);

    bool recordingFlag = false;
    bool autoStartValue = false;
    int timerId = 0;
    std::atomic<int> sampleRate{48000};
    std::atomic<float> peakValue{0.0f};
    QDateTime startTime;
    QSettings settings;
    Clock clock;
    std::unique_ptr<RingBuffer> session;
    std::unique_ptr<RingBuffer> solo;
    QObject* analyserObject = nullptr;
    std::atomic<SignalAnalyser*> analyserSink{nullptr};
    QString sessionPath;
    QString soloPath;

    // Audio thread: recording only while active; a block that found it so is
    // in flight until flush(), and a stop waits for it before draining.
    std::atomic<bool> active{false};
    std::atomic<int> blocksInFlight{0};

    // Writer thread and what only it touches while it runs.
    std::thread writer;
    std::mutex writerMutex;
    std::condition_variable writerWake;
    bool writerStop = false;
    // Counts the recordings started; the writer only reads it.
    quint64 recordings = 0;
    // The first write that failed; read by the GUI thread once the writer ended.
    QString writerError;
    WavFileWriter sessionFile;
    WavFileWriter soloFile;
    std::vector<char> block;
};
