/*
 * Starts a fresh recorder and thread for each recording and drives them from the GUI thread.
 * Start, pictures and stop are posted to the recorder's event queue, so they run there in the
 * order given here. Audio skips that queue: the callback writes straight into the recorder through
 * an atomic pointer, guarded by a count of callers inside. Failures come back as queued signals
 * and may therefore arrive after their recording has ended.
 */
#include "recording/SoloVideoRecorder.h"

#include "app/Logger.h"
#include "recording/VideoRecorder.h"

#include <QDir>
#include <QStandardPaths>
#include <QThread>

namespace {

void log(const QString& message)
{
    Logger::instance()->setConsole(QStringLiteral("SoloVideoRecorder - ") + message);
}

} // namespace

SoloVideoRecorder::SoloVideoRecorder(QObject* parent)
    : QObject(parent)
    , folderOf([] { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); })
{
}

SoloVideoRecorder::~SoloVideoRecorder()
{
    stop();
}

QString SoloVideoRecorder::fileName(const QString& folder, const QDateTime& at)
{
    // The three-argument arg() replaces all places in one pass, so a "%2" inside the folder name
    // stays as it is.
    return QStringLiteral("%1/%2 at %3 - Solo.mp4")
        .arg(folder, at.toString(QStringLiteral("MM-dd-yyyy")), at.toString(QStringLiteral("hh-mm-ss")));
}

void SoloVideoRecorder::start(const QSize& size, int fps)
{
    stop();
    file = fileName(QDir::cleanPath(folderOf()), QDateTime::currentDateTime());
    thread = new QThread;
    thread->setObjectName(QStringLiteral("VideoRecorder"));
    // Created without a parent, since moveToThread refuses an object that has one; stop() must
    // therefore delete it.
    recorder = new VideoRecorder;
    recorder->moveToThread(thread);
    pendingPictures = std::make_shared<std::atomic<int>>(0);
    picturesDropped = 0;
    audioBlocksDropped = 0;
    connect(recorder, &VideoRecorder::finished, this, &SoloVideoRecorder::finished, Qt::QueuedConnection);
    const quint64 started = ++recordings;
    connect(
        recorder, &VideoRecorder::failed, this,
        [this, started](
            const QString& filename, const QString& reason) { recorderFailed(started, filename, reason); },
        Qt::QueuedConnection);
    thread->start(QThread::HighPriority);
    // Queued before any picture, so the file is opened first. Quality 0 picks the lowest bit rate
    // for the height: 1000000 b/s at 480 lines.
    QMetaObject::invokeMethod(recorder, "start", Qt::QueuedConnection, Q_ARG(QString, file),
        Q_ARG(QSize, size), Q_ARG(int, fps), Q_ARG(int, 0),
        Q_ARG(int, sampleRate.load(std::memory_order_relaxed)));
    reachable.store(recorder, std::memory_order_seq_cst);
}

void SoloVideoRecorder::encode(const QVideoFrame& frame)
{
    if (!recorder)
        return;
    // The count includes the picture being encoded, as it drops only after encodeAt: with 30
    // counted, the next is dropped.
    if (pendingPictures->load(std::memory_order_relaxed) >= maxPendingPictures) {
        if (picturesDropped++ == 0)
            log(QStringLiteral("The encoder falls behind: pictures of %1 are dropped").arg(file));
        return;
    }
    pendingPictures->fetch_add(1, std::memory_order_relaxed);
    VideoRecorder* target = recorder;
    std::shared_ptr<std::atomic<int>> pending = pendingPictures;
    // The picture's place in the file is where the audio is as it comes, not
    // when the encoder gets to it.
    const qint64 position = recorder->audioPosition();
    QMetaObject::invokeMethod(
        recorder,
        [target, frame, position, pending] {
            target->encodeAt(frame, position);
            pending->fetch_sub(1, std::memory_order_relaxed);
        },
        Qt::QueuedConnection);
}

void SoloVideoRecorder::stop()
{
    if (!recorder)
        return;
    // Out of the callback's reach first, and no callback left inside.
    reachable.store(nullptr, std::memory_order_seq_cst);
    while (callersInside.load(std::memory_order_seq_cst) != 0)
        QThread::yieldCurrentThread();
    // Behind every picture queued so far; returns once the file is closed.
    QMetaObject::invokeMethod(recorder, "stop", Qt::BlockingQueuedConnection);
    if (picturesDropped)
        log(QStringLiteral("%1 pictures of %2 were dropped").arg(picturesDropped).arg(file));
    audioBlocksDropped = recorder->droppedAudioBlocks();
    // The recorder may be deleted from this thread only once its own thread has ended.
    thread->quit();
    thread->wait();
    delete recorder;
    delete thread;
    recorder = nullptr;
    thread = nullptr;
}

void SoloVideoRecorder::writeAudio(const float* left, const float* right, int frames)
{
    // Counted before the pointer is read, while stop() clears the pointer before reading the
    // count: either this call sees null or stop() waits for it.
    callersInside.fetch_add(1, std::memory_order_seq_cst);
    if (VideoRecorder* target = reachable.load(std::memory_order_seq_cst))
        target->writeAudio(left, right, frames);
    callersInside.fetch_sub(1, std::memory_order_seq_cst);
}

// If recording 1 fails but 2 already runs, the numbers differ and 2 goes on; the failure is still
// announced.
void SoloVideoRecorder::recorderFailed(
    quint64 failedRecording, const QString& filename, const QString& reason)
{
    // A recording already stopped and released has nothing left to end.
    if (recorder && failedRecording == recordings)
        stop();
    Q_EMIT failed(filename, reason);
}
