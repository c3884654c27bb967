#include "recording/SoloVideoRecorder.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>

namespace {

constexpr int block = 128;

QVideoFrame picture(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return QVideoFrame(image);
}

// Decoded video pictures of a file, or -1 when ffprobe cannot read it.
int pictureCount(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
            QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
            QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
        return -1;
    bool ok = false;
    const int count = ffprobe.readAllStandardOutput().trimmed().toInt(&ok);
    return ok ? count : -1;
}

// The audio callback: writes silence into the recorder until told to end.
class Callback
{
public:
    explicit Callback(SoloVideoRecorder& recorder)
        : thread(QThread::create([this, &recorder] {
            float silence[block] = {};
            while (running.load()) {
                recorder.writeAudio(silence, silence, block);
                blocks.fetch_add(1);
            }
        }))
    {
        thread->start();
    }
    ~Callback()
    {
        running.store(false);
        thread->wait();
        delete thread;
    }
    std::atomic<bool> running{true};
    std::atomic<qint64> blocks{0};
    QThread* thread;
};

} // namespace

class SoloVideoRecorderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesTheFile();
    void recordsWhileTheCallbackWrites();
    void boundsTheWaitingPictures();
    void endsAFailedRecordingByItself();
};

void SoloVideoRecorderTest::namesTheFile()
{
    const QDateTime at(QDate(2026, 1, 5), QTime(9, 8, 7));
    QCOMPARE(SoloVideoRecorder::fileName(QStringLiteral("/home/u/Documents/Tarvane/Recordings"), at),
        QStringLiteral("/home/u/Documents/Tarvane/Recordings/01-05-2026 at 09-08-07 - Solo.mp4"));
}

// The callback keeps writing through two recordings, their stops and the
// recorder's release: nothing it reaches is ever released under it.
void SoloVideoRecorderTest::recordsWhileTheCallbackWrites()
{
    QTemporaryDir folder;
    SoloVideoRecorder recorder;
    recorder.setFolder([&] { return folder.path(); });
    QSignalSpy finished(&recorder, &SoloVideoRecorder::finished);
    Callback callback(recorder);
    for (int round = 0; round < 2; ++round) {
        recorder.start(QSize(160, 120), 25);
        QVERIFY(recorder.isRecording());
        QVERIFY(recorder.filename().startsWith(folder.path() + QLatin1Char('/')));
        QVERIFY(recorder.filename().endsWith(QStringLiteral(" - Solo.mp4")));
        // Fewer than may wait: none is dropped.
        for (int i = 0; i < 10; ++i)
            recorder.encode(picture(QSize(160, 120)));
        const qint64 before = callback.blocks.load();
        QTRY_VERIFY(callback.blocks.load() > before + 100);
        recorder.stop();
        QVERIFY(!recorder.isRecording());
        QCOMPARE(recorder.droppedPictures(), 0);
        QTRY_COMPARE(finished.count(), round + 1);
        // The ten, and the last once more where the audio outlasts it.
        const int pictures = pictureCount(recorder.filename());
        QVERIFY2(pictures == 10 || pictures == 11, qPrintable(QString::number(pictures)));
        QVERIFY(QFile::remove(recorder.filename()));
    }
    recorder.start(QSize(160, 120), 25);
    // Released while recording and while the callback writes.
}

// Pictures that come faster than they are encoded wait up to a bound; the stop
// then waits for those only, and the file holds them all.
void SoloVideoRecorderTest::boundsTheWaitingPictures()
{
    QTemporaryDir folder;
    SoloVideoRecorder recorder;
    recorder.setFolder([&] { return folder.path(); });
    recorder.start(QSize(640, 480), 30);
    const QVideoFrame frame = picture(QSize(640, 480));
    constexpr int offered = 300;
    for (int i = 0; i < offered; ++i)
        recorder.encode(frame);
    QVERIFY(recorder.droppedPictures() > 0);
    recorder.stop();
    QCOMPARE(pictureCount(recorder.filename()), offered - int(recorder.droppedPictures()));
}

void SoloVideoRecorderTest::endsAFailedRecordingByItself()
{
    QTemporaryDir folder;
    QFile blocker(folder.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SoloVideoRecorder recorder;
    recorder.setFolder([&] { return blocker.fileName(); });
    QSignalSpy failed(&recorder, &SoloVideoRecorder::failed);
    Callback callback(recorder);
    recorder.start(QSize(160, 120), 25);
    recorder.encode(picture(QSize(160, 120)));
    QVERIFY(failed.wait());
    QCOMPARE(failed.first().at(0).toString(), recorder.filename());
    QVERIFY(!recorder.isRecording());
    recorder.stop(); // nothing left to stop
    recorder.setFolder([&] { return folder.path(); });
    recorder.start(QSize(160, 120), 25);
    recorder.encode(picture(QSize(160, 120)));
    recorder.stop();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(pictureCount(recorder.filename()), 1);
}

QTEST_GUILESS_MAIN(SoloVideoRecorderTest)
#include "SoloVideoRecorderTest.moc"
