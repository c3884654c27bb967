#pragma once

#include "video/VideoRecording.h"

#include <QDateTime>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVideoFrame>
#include <atomic>
#include <functional>
#include <memory>

class QThread;
class VideoRecorder;

// Records the own camera pictures and the own input into
// "<folder>/<MM-dd-yyyy> at <hh-mm-ss> - Solo.mp4" files: one VideoRecorder on a
// thread of its own (high priority) per recording, fed with the pictures in the
// order they come and, from the audio callback, with the input audio.
//
// start, encode and stop run on the GUI thread; writeAudio on the audio callback
// thread, without lock or allocation. A stop first takes the recorder out of the
// callback's reach, then waits for the recorder to write what it was given and
// close the file, and only then releases it. A recording that fails ends by
// itself: failed is emitted and the next start begins a new one.
class SoloVideoRecorder : public QObject, public VideoRecording
{
    Q_OBJECT

public:
    // Pictures that may wait for the encoder; more are dropped, so that an
    // encoder that cannot keep up loses pictures, never audio, and a stop under
    // heavy input never waits for a long backlog.
    static constexpr int maxPendingPictures = 30;

    explicit SoloVideoRecorder(QObject* parent = nullptr);
    ~SoloVideoRecorder() override;

    // Where the files go, asked at every start.
    void setFolder(std::function<QString()> folder) { folderOf = std::move(folder); }
    // The rate at which writeAudio's samples come.
    void setSampleRate(int rate) { sampleRate.store(rate, std::memory_order_relaxed); }

    static QString fileName(const QString& folder, const QDateTime& at);

    bool isRecording() const { return recorder != nullptr; }
    // The file of the running or the last recording.
    QString filename() const { return file; }
    // Pictures dropped because too many waited for the encoder.
    qint64 droppedPictures() const { return picturesDropped; }
    // Audio blocks the last stopped recording dropped for want of ring room.
    qint64 droppedAudioBlocks() const { return audioBlocksDropped; }

    // Begins a recording of pictures of size at fps frames a second; a running
    // one is stopped first.
    void start(const QSize& size, int fps) override;
    void encode(const QVideoFrame& frame) override;
    void stop() override;

    // Audio callback: one block of frames samples per channel.
    void writeAudio(const float* left, const float* right, int frames) override;

Q_SIGNALS:
    void finished(const QString& filename);
    void failed(const QString& filename, const QString& reason);

private:
    void recorderFailed(quint64 failedRecording, const QString& filename, const QString& reason);

    std::function<QString()> folderOf;
    std::atomic<int> sampleRate{48000};
    QThread* thread = nullptr;
    VideoRecorder* recorder = nullptr;
    // Counts the recordings started, to tell a late failure of an earlier one.
    quint64 recordings = 0;
    std::shared_ptr<std::atomic<int>> pendingPictures;
    qint64 picturesDropped = 0;
    qint64 audioBlocksDropped = 0;
    QString file;
    // What the audio callback may reach, and how many callbacks are inside writeAudio.
    std::atomic<VideoRecorder*> reachable{nullptr};
    std::atomic<int> callersInside{0};
};
