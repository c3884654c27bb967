#include "recording/RecordingManager.h"

#include "app/Logger.h"
#include "recording/FileManager.h"
#include "recording/SignalAnalyser.h"
#include "session/RingBuffer.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTime>
#include <QTimerEvent>
#include <algorithm>
#include <chrono>

namespace {
const QString autoStartKey = QStringLiteral("recordingManager/auto_start");
// How often the writer looks at the rings: well inside the 62.5 ms that one
// 12000-byte block lasts, so the rings stay far from full.
constexpr std::chrono::milliseconds writerPoll{10};

void log(const QString& line)
{
    Logger::instance()->setConsole(QStringLiteral("RecordingManager - ") + line);
}
} // namespace

RecordingManager::RecordingManager(QObject* parent)
    : QObject(parent)
    , clock([] { return QDateTime::currentDateTime(); })
    , session(std::make_unique<RingBuffer>(ringBytes))
    , solo(std::make_unique<RingBuffer>(ringBytes))
    , block(size_t(blockBytes))
{
}

RecordingManager::~RecordingManager()
{
    setRecording(false);
}

void RecordingManager::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

void RecordingManager::setRecording(bool value)
{
    if (value == recordingFlag)
        return;
    if (value)
        start();
    else
        finish();
}

void RecordingManager::sessionStarted()
{
    if (autoStart())
        setRecording(true);
}

void RecordingManager::sessionEnded()
{
    setRecording(false);
}

void RecordingManager::stop()
{
    setRecording(false);
}

// Both files are open before the writer or the audio thread can see them; a
// start that cannot open both removes what it created and stays stopped.
void RecordingManager::start()
{
    const QDateTime now = clock();
    const QString base
        = QStringLiteral("%2 at %3")
              .arg(now.toString(QStringLiteral("MM-dd-yyyy")), now.toString(QStringLiteral("hh-mm-ss")));
    const QString folder = FileManager::folderPath(QStringLiteral("Recordings"));
    sessionPath = QStringLiteral("%1/%2 - Session.wav").arg(folder, base);
    soloPath = QStringLiteral("%1/%2 - Solo.wav").arg(folder, base);
    const int rate = sampleRate.load(std::memory_order_relaxed);
    if (!sessionFile.open(sessionPath, rate, 2) || !soloFile.open(soloPath, rate, 2)) {
        const QString message = sessionFile.isOpen() ? soloFile.errorString() : sessionFile.errorString();
        // Nothing was recorded into what this start created.
        if (sessionFile.isOpen()) {
            sessionFile.close();
            QFile::remove(sessionPath);
        }
        report(QStringLiteral("cannot start a recording: ") + message);
        return;
    }

    // Neither the audio thread nor a writer uses the rings now: the last stop
    // waited for both.
    session->clear();
    solo->clear();
    peakValue.store(0.0f, std::memory_order_relaxed);
    writerStop = false;
    writerError.clear();
    ++recordings;
    writer = std::thread(&RecordingManager::runWriter, this);
    active.store(true, std::memory_order_seq_cst);

    recordingFlag = true;
    startTime = now;
    timerId = startTimer(timerIntervalMs, Qt::CoarseTimer);
    log(QStringLiteral("recording into %1 and %2").arg(sessionPath, soloPath));
    Q_EMIT recordingChanged();
    Q_EMIT elapsedChanged();
}

void RecordingManager::finish()
{
    recordingFlag = false;
    active.store(false, std::memory_order_seq_cst);
    waitForBlocks();

    startTime = clock();
    Q_EMIT elapsedChanged();
    if (timerId) {
        killTimer(timerId);
        timerId = 0;
    }
    if (SignalAnalyser* sink = analyserSink.load(std::memory_order_acquire))
        sink->clear();

    // The writer writes what is left in both rings and closes both files.
    {
        std::lock_guard<std::mutex> lock(writerMutex);
        writerStop = true;
    }
    writerWake.notify_one();
    if (writer.joinable())
        writer.join();

    peakValue.store(0.0f, std::memory_order_relaxed);
    Q_EMIT peakChanged();
    Q_EMIT recordingChanged();
    // The writer is gone: what it found wrong is this thread's to tell.
    if (!writerError.isEmpty()) {
        // A file that holds no audio is no recording.
        for (const WavFileWriter* file : {&sessionFile, &soloFile}) {
            if (file->dataBytes() == 0)
                QFile::remove(file->path());
        }
        log(QStringLiteral("the recording into %1 and %2 ended: %3").arg(sessionPath, soloPath, writerError));
        Q_EMIT recordingFailed(writerError);
        return;
    }
    log(QStringLiteral("recorded %1 and %2").arg(sessionPath, soloPath));
    Q_EMIT recordingFinished(sessionPath, soloPath);
}

// The writer could not write: the recording ends now, with what it holds (a
// notice that comes after its recording ended already is late).
void RecordingManager::writerFailed(quint64 recording)
{
    if (recordingFlag && recording == recordings)
        finish();
}

// Until no block that saw the recording active still uses the rings or the
// analyser: at most one block, which waits for nothing, so a short wait of the
// GUI thread, never of the audio thread. There is no time limit: what the block
// uses is cleared or let go next.
void RecordingManager::waitForBlocks() const
{
    while (blocksInFlight.load(std::memory_order_seq_cst) != 0)
        QThread::usleep(100);
}

QString RecordingManager::elapsed() const
{
    // The counter stands still at zero while nothing records.
    const qint64 seconds
        = !recordingFlag || startTime.isNull() ? 0 : std::max<qint64>(0, startTime.secsTo(clock()));
    return QTime(0, 0)
        .addSecs(int(seconds % 86400))
        .toString(QStringLiteral("hh:mm:ss"))
        .replace(QLatin1Char(':'), QStringLiteral(" : "));
}

bool RecordingManager::autoStart()
{
    autoStartValue = settings.value(autoStartKey, false).toBool();
    return autoStartValue;
}

void RecordingManager::setAutoStart(bool value)
{
    autoStartValue = value;
    settings.setValue(autoStartKey, value);
    settings.sync();
    Q_EMIT autoStartChanged();
}

void RecordingManager::setAnalyser(QObject* object)
{
    if (analyserObject)
        disconnect(analyserObject, &QObject::destroyed, this, nullptr);
    if (SignalAnalyser* previous = analyserSink.load(std::memory_order_relaxed))
        previous->setGoneHandler(nullptr);
    analyserObject = object;
    SignalAnalyser* sink = dynamic_cast<SignalAnalyser*>(object);
    analyserSink.store(sink, std::memory_order_seq_cst);
    // The block that may still feed the previous one ends before it can go.
    waitForBlocks();
    if (object)
        connect(object, &QObject::destroyed, this, [this] { setAnalyser(nullptr); });
    // An analyser is let go at the start of its destruction, not at its end
    // (when "destroyed" comes, its own parts are gone already).
    if (sink) {
        const QPointer<RecordingManager> manager(this);
        sink->setGoneHandler([manager] {
            if (manager)
                manager->setAnalyser(nullptr);
        });
    }
    Q_EMIT analyserChanged();
}

void RecordingManager::setSampleRate(int rate)
{
    if (rate > 0)
        sampleRate.store(rate, std::memory_order_relaxed);
}

// Opens a block's use of the rings, which flush() closes.
bool RecordingManager::isRecording()
{
    if (!active.load(std::memory_order_acquire))
        return false;
    blocksInFlight.fetch_add(1, std::memory_order_seq_cst);
    if (!active.load(std::memory_order_seq_cst)) {
        blocksInFlight.fetch_sub(1, std::memory_order_seq_cst);
        return false;
    }
    return true;
}

void RecordingManager::addToAnalyser(const int16_t* input, const int16_t* output, int frames)
{
    if (SignalAnalyser* sink = analyserSink.load(std::memory_order_seq_cst))
        sink->addSamples(input, output, frames);
}

// The block is in the rings; the writer thread takes it from there.
void RecordingManager::flush()
{
    blocksInFlight.fetch_sub(1, std::memory_order_seq_cst);
}

void RecordingManager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId)
        return QObject::timerEvent(event);
    Q_EMIT peakChanged();
    Q_EMIT elapsedChanged();
}

void RecordingManager::runWriter()
{
    std::unique_lock<std::mutex> lock(writerMutex);
    while (!writerStop) {
        lock.unlock();
        drain(*session, sessionFile, false);
        drain(*solo, soloFile, false);
        lock.lock();
        writerWake.wait_for(lock, writerPoll, [this] { return writerStop; });
    }
    lock.unlock();
    // Everything up to the stop, the own input first, then the files are closed.
    drain(*solo, soloFile, true);
    drain(*session, sessionFile, true);
    for (WavFileWriter* file : {&sessionFile, &soloFile}) {
        if (file->isOpen() && !file->close() && writerError.isEmpty())
            writerError = file->errorString();
    }
}

// Writes the ring on in blocks of 12000 bytes while it holds more than that,
// or, with whole, everything it holds. After a failed write nothing more is
// written to either file: what the rings get until the stop is dropped, and
// the GUI thread is told to end the recording.
void RecordingManager::drain(RingBuffer& ring, WavFileWriter& file, bool whole)
{
    for (;;) {
        const int stored = ring.available();
        const int bytes = whole ? std::min(stored, blockBytes) : (stored > blockBytes ? blockBytes : 0);
        if (bytes <= 0)
            return;
        ring.read(block.data(), bytes);
        if (!writerError.isEmpty())
            continue;
        if (!file.write(block.data(), bytes)) {
            writerError = file.errorString();
            QMetaObject::invokeMethod(
                this, [this, recording = recordings] { writerFailed(recording); }, Qt::QueuedConnection);
            continue;
        }
        const auto* samples = reinterpret_cast<const int16_t*>(block.data());
        int largest = -32767, smallest = 32767;
        for (int i = 0; i < bytes / 2; ++i) {
            largest = std::max<int>(largest, samples[i]);
            smallest = std::min<int>(smallest, samples[i]);
        }
        peakValue.store(std::max(largest / 32767.0f, -smallest / 32768.0f), std::memory_order_relaxed);
    }
}

void RecordingManager::videoRecordingFailed(const QString& filename, const QString& reason)
{
    Q_EMIT recordingFailed(
        QStringLiteral("The video recording %1 stopped: %2").arg(QFileInfo(filename).fileName(), reason));
}

// A failed start: a log line and the signal.
void RecordingManager::report(const QString& message)
{
    log(message);
    Q_EMIT recordingFailed(message);
}
