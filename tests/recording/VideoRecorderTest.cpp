#include "recording/VideoRecorder.h"

#include <QAbstractVideoBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QVideoFrame>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int rate = 48000;
constexpr int block = 128;
// AAC frames: the encoder's leading frame of silence and a short last frame are
// decoded whole, since the fragmented file has no edit list to trim them.
constexpr int aacFrame = 1024;
int decodedLength(int samples)
{
    return (samples + aacFrame - 1) / aacFrame * aacFrame + aacFrame;
}

// A picture whose pixels cannot be read.
class UnreadableBuffer : public QAbstractVideoBuffer
{
public:
    UnreadableBuffer()
        : QAbstractVideoBuffer(NoHandle)
    {
    }
    MapMode mapMode() const override { return NotMapped; }
    uchar* map(MapMode, int*, int*) override { return nullptr; }
    void unmap() override { }
};

QVideoFrame rgbPicture(const QSize& size, int index)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 37) % 360, 200, 200));
    return QVideoFrame(image);
}

// A packed or planar YUV picture of one grey level.
QVideoFrame yuvPicture(const QSize& size, QVideoFrame::PixelFormat format)
{
    const bool planar = format == QVideoFrame::Format_YUV420P;
    const int lineBytes = planar ? size.width() : size.width() * 2;
    const int bytes = planar ? size.width() * size.height() * 3 / 2 : lineBytes * size.height();
    QVideoFrame frame(bytes, size, lineBytes, format);
    frame.map(QAbstractVideoBuffer::WriteOnly);
    std::fill(frame.bits(), frame.bits() + bytes, uchar(128));
    frame.unmap();
    return frame;
}

// The file's top-level boxes, in order.
QStringList boxes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    QStringList types;
    qint64 at = 0;
    while (at + 8 <= data.size()) {
        const auto* p = reinterpret_cast<const uchar*>(data.constData() + at);
        quint64 length = (quint64(p[0]) << 24) | (quint64(p[1]) << 16) | (quint64(p[2]) << 8) | p[3];
        if (length == 1 && at + 16 <= data.size()) {
            length = 0;
            for (int i = 8; i < 16; ++i)
                length = (length << 8) | p[i];
        }
        types << QString::fromLatin1(data.mid(at + 4, 4));
        if (length < 8)
            break;
        at += qint64(length);
    }
    if (at != data.size())
        types << QStringLiteral("(truncated)");
    return types;
}

// ffprobe's account of the streams, with the frames counted by decoding.
QJsonObject probe(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
            QStringLiteral("-show_streams"), QStringLiteral("-show_format"), QStringLiteral("-of"),
            QStringLiteral("json"), path});
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0) {
        qWarning() << "ffprobe failed:" << ffprobe.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

QJsonObject streamOf(const QJsonObject& probed, const QString& type)
{
    for (const QJsonValue& stream : probed.value(QStringLiteral("streams")).toArray())
        if (stream.toObject().value(QStringLiteral("codec_type")).toString() == type)
            return stream.toObject();
    return {};
}

int count(const QJsonObject& stream, const char* key)
{
    return stream.value(QLatin1String(key)).toString().toInt();
}

// The left channel of the file's audio, decoded to 16-bit mono at its own rate.
std::vector<int16_t> decodedAudio(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-vn"),
            QStringLiteral("-af"), QStringLiteral("pan=mono|c0=c0"), QStringLiteral("-f"),
            QStringLiteral("s16le"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    std::vector<int16_t> samples(size_t(bytes.size() / 2));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// Upward zero crossings per second over the loud part of the samples.
double frequencyOf(const std::vector<int16_t>& samples)
{
    size_t first = 0;
    while (first < samples.size() && std::abs(samples[first]) < 1000)
        ++first;
    size_t last = samples.size();
    while (last > first && std::abs(samples[last - 1]) < 1000)
        --last;
    int crossings = 0;
    size_t from = 0, to = 0;
    for (size_t i = first + 1; i < last; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (!crossings)
                from = i;
            to = i;
            ++crossings;
        }
    }
    return crossings > 1 ? double(crossings - 1) * rate / double(to - from) : 0.0;
}

// A recorder on a thread of its own, driven as its owner drives it.
class Recording
{
public:
    Recording()
    {
        recorder->moveToThread(&thread);
        thread.start(QThread::HighPriority);
    }
    ~Recording()
    {
        thread.quit();
        thread.wait();
        delete recorder;
    }
    // Returns once the recorder has started or failed. Its signals come from its
    // own thread straight into the tests' spies, so a spy is read only after
    // the call that can emit has returned (start() and stop() both block).
    void start(const QString& file, const QSize& size, int fps = 25)
    {
        QMetaObject::invokeMethod(recorder, "start", Qt::BlockingQueuedConnection, Q_ARG(QString, file),
            Q_ARG(QSize, size), Q_ARG(int, fps), Q_ARG(int, 0), Q_ARG(int, rate));
    }
    void encode(const QVideoFrame& frame)
    {
        QMetaObject::invokeMethod(recorder, "encode", Qt::QueuedConnection, Q_ARG(QVideoFrame, frame));
    }
    void stop() { QMetaObject::invokeMethod(recorder, "stop", Qt::BlockingQueuedConnection); }
    // One tone block per call, waiting for ring room rather than dropping.
    void tone(int blocks, double frequency)
    {
        float left[block], right[block];
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < block; ++i) {
                left[i] = float(0.5 * std::sin(phase));
                right[i] = -left[i];
                phase += 2 * M_PI * frequency / rate;
            }
            QTRY_VERIFY_WITH_TIMEOUT(
                recorder->bufferedAudioSamples() <= VideoRecorder::ringBytes / 4 - block, 60000);
            recorder->writeAudio(left, right, block);
        }
    }

    QThread thread;
    VideoRecorder* recorder = new VideoRecorder;
    double phase = 0;
};

} // namespace

class VideoRecorderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bitRate_data();
    void bitRate();
    void recordsPicturesAndAudio();
    void followsACameraChange();
    void stopsUnderHeavyInput();
    void dropsAudioBeyondTheRings();
    void keepsTheAudioWhileAPictureTakesLong();
    void failsCleanlyOnAnUnwritableFolder();
    void unknownExtensionGivesRawVideo();

private:
    QTemporaryDir folder;
};

void VideoRecorderTest::bitRate_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("expected");
    QTest::newRow("360 lowest") << 360 << 0 << 500000;
    QTest::newRow("360 middle") << 360 << 1 << 1250000;
    QTest::newRow("480 highest") << 480 << 2 << 4000000;
    QTest::newRow("720 lowest") << 720 << 0 << 2000000;
    QTest::newRow("1080 lowest") << 1080 << 0 << 4000000;
    QTest::newRow("1080 highest") << 1080 << 2 << 12000000;
    QTest::newRow("540 other") << 540 << 0 << 12000000;
    QTest::newRow("240 other middle") << 240 << 1 << 18000000;
    QTest::newRow("quality left out") << 720 << -1 << 2000000;
}

void VideoRecorderTest::bitRate()
{
    QFETCH(int, height);
    QFETCH(int, quality);
    QFETCH(int, expected);
    QCOMPARE(VideoRecorder::bitRateFor(height, quality), expected);
}

// Every picture fed is in the file, also those the encoder still held at the
// stop; the audio is the tone that went in.
void VideoRecorderTest::recordsPicturesAndAudio()
{
    const QString file = folder.filePath(QStringLiteral("12-17-2026 at 10-00-00 - Solo.mp4"));
    Recording recording;
    QSignalSpy finished(recording.recorder, &VideoRecorder::finished);
    recording.start(file, QSize(320, 240));
    QTRY_VERIFY(recording.recorder->state() == VideoRecorder::State::Recording);
    QCOMPARE(recording.recorder->videoBitRate(), 12000000);
    constexpr int pictures = 41;
    constexpr int blocksPerPicture = 9; // about a second of tone, not a whole number of AAC frames
    for (int i = 0; i < pictures; ++i) {
        recording.encode(rgbPicture(QSize(320, 240), i));
        recording.tone(blocksPerPicture, 1000.0);
    }
    recording.stop();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toString(), file);
    QCOMPARE(recording.recorder->state(), VideoRecorder::State::Stopped);
    QCOMPARE(recording.recorder->droppedAudioBlocks(), 0);

    const QStringList types = boxes(file);
    QVERIFY2(types.size() >= 5, qPrintable(types.join(' ')));
    QCOMPARE(types.mid(0, 2), (QStringList{"ftyp", "moov"}));
    QCOMPARE(types.last(), QStringLiteral("mfra"));
    for (int i = 2; i + 1 < types.size(); i += 2)
        QCOMPARE(types.mid(i, 2), (QStringList{"moof", "mdat"}));
    QCOMPARE(types.size() % 2, 1);

    const QJsonObject probed = probe(file);
    const QJsonObject video = streamOf(probed, QStringLiteral("video"));
    QCOMPARE(video.value("codec_name").toString(), QStringLiteral("h264"));
    QCOMPARE(video.value("width").toInt(), 320);
    QCOMPARE(video.value("height").toInt(), 240);
    QCOMPARE(video.value("pix_fmt").toString(), QStringLiteral("yuv420p"));
    QCOMPARE(count(video, "nb_read_frames"), pictures);
    const QJsonObject audio = streamOf(probed, QStringLiteral("audio"));
    QCOMPARE(audio.value("codec_name").toString(), QStringLiteral("aac"));
    QCOMPARE(audio.value("sample_rate").toString(), QStringLiteral("48000"));
    QCOMPARE(audio.value("channels").toInt(), 2);
    QCOMPARE(audio.value("channel_layout").toString(), QStringLiteral("stereo"));

    const std::vector<int16_t> samples = decodedAudio(file);
    // Every sample went in, the short last frame included.
    QCOMPARE(int(samples.size()), decodedLength(pictures * blocksPerPicture * block));
    const double frequency = frequencyOf(samples);
    QVERIFY2(std::abs(frequency - 1000.0) < 5.0, qPrintable(QString::number(frequency)));
}

// Pictures change size and format mid-recording, as when the camera changes;
// empty, unreadable and unsupported pictures are skipped, never encoded again.
void VideoRecorderTest::followsACameraChange()
{
    const QString file = folder.filePath(QStringLiteral("change.mp4"));
    Recording recording;
    QSignalSpy finished(recording.recorder, &VideoRecorder::finished);
    recording.start(file, QSize(320, 240));
    for (int i = 0; i < 8; ++i)
        recording.encode(rgbPicture(QSize(320, 240), i));
    recording.encode(QVideoFrame()); // the camera stops
    recording.encode(QVideoFrame(new UnreadableBuffer, QSize(320, 240), QVideoFrame::Format_RGB32));
    recording.encode(QVideoFrame(QImage(QSize(64, 48), QImage::Format_RGB16))); // not convertible
    for (int i = 0; i < 8; ++i)
        recording.encode(yuvPicture(QSize(640, 480), QVideoFrame::Format_YUYV));
    for (int i = 0; i < 8; ++i)
        recording.encode(yuvPicture(QSize(160, 120), QVideoFrame::Format_YUV420P));
    for (int i = 0; i < 8; ++i)
        recording.encode(yuvPicture(QSize(320, 240), QVideoFrame::Format_UYVY));
    // A picture that claims more lines than its bytes hold.
    recording.encode(QVideoFrame(320 * 4 * 10, QSize(320, 240), 320 * 4, QVideoFrame::Format_RGB32));
    recording.stop();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(recording.recorder->encodedPictures(), 32);
    QCOMPARE(recording.recorder->skippedPictures(), 4);

    const QJsonObject video = streamOf(probe(file), QStringLiteral("video"));
    QCOMPARE(video.value("width").toInt(), 320);
    QCOMPARE(video.value("height").toInt(), 240);
    QCOMPARE(count(video, "nb_read_frames"), 32);
}

// Pictures and audio keep coming while the stop is queued: what was queued before
// the stop is in the file, what comes after is ignored, the file is whole.
void VideoRecorderTest::stopsUnderHeavyInput()
{
    const QString file = folder.filePath(QStringLiteral("heavy.mp4"));
    Recording recording;
    QSignalSpy finished(recording.recorder, &VideoRecorder::finished);
    QSignalSpy failed(recording.recorder, &VideoRecorder::failed);
    recording.start(file, QSize(640, 480), 30);
    constexpr int pictures = 90;
    const QVideoFrame picture = rgbPicture(QSize(640, 480), 1);
    for (int i = 0; i < pictures; ++i)
        recording.encode(picture);
    // The audio callback keeps writing from its own thread through the stop.
    std::atomic<bool> feeding{true};
    QThread* callback = QThread::create([&] {
        float silence[block] = {};
        while (feeding.load())
            recording.recorder->writeAudio(silence, silence, block);
    });
    callback->start();
    recording.stop();
    for (int i = 0; i < 10; ++i)
        recording.encode(picture);
    QMetaObject::invokeMethod(recording.recorder, "encodeAudio", Qt::BlockingQueuedConnection);
    feeding.store(false);
    callback->wait();
    delete callback;
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(recording.recorder->encodedPictures(), pictures);
    // Nothing is taken in after the stop; a block this thread was writing while
    // the stop emptied the rings may be left in one of them (the next start
    // empties both; the client's own callback never writes during a stop).
    QVERIFY(recording.recorder->bufferedAudioSamples() <= block);

    const QJsonObject probed = probe(file);
    // Every picture, and the last once more where the audio outlasts it.
    const int read = count(streamOf(probed, QStringLiteral("video")), "nb_read_frames");
    QVERIFY2(read == pictures || read == pictures + 1, qPrintable(QString::number(read)));
    QVERIFY(count(streamOf(probed, QStringLiteral("audio")), "nb_read_frames") > 0);
    QCOMPARE(boxes(file).last(), QStringLiteral("mfra"));
}

// Audio handed in faster than it is encoded fills the rings; later blocks are
// dropped from both channels, never overwritten.
void VideoRecorderTest::dropsAudioBeyondTheRings()
{
    const QString file = folder.filePath(QStringLiteral("rings.mp4"));
    VideoRecorder recorder; // on this thread: nothing encodes until the stop
    float left[block], right[block];
    std::fill(left, left + block, 0.25f);
    std::fill(right, right + block, -0.25f);
    recorder.writeAudio(left, right, block); // before the start: ignored
    recorder.start(file, QSize(160, 120), 25, 0, rate);
    QCOMPARE(recorder.bufferedAudioSamples(), 0);
    // Seconds of audio fit; ten blocks more do not.
    const int fitting = VideoRecorder::ringBytes / 4 / block;
    QVERIFY(fitting * block >= 4 * rate);
    for (int i = 0; i < fitting + 10; ++i)
        recorder.writeAudio(left, right, block);
    QCOMPARE(recorder.bufferedAudioSamples(), VideoRecorder::ringBytes / 4);
    QCOMPARE(recorder.droppedAudioBlocks(), 10);
    QCOMPARE(recorder.audioPosition(), qint64(fitting) * block);
    recorder.stop();
    QCOMPARE(recorder.state(), VideoRecorder::State::Stopped);
    recorder.writeAudio(left, right, block); // after the stop: ignored
    QCOMPARE(recorder.bufferedAudioSamples(), 0);
    QCOMPARE(int(decodedAudio(file).size()), decodedLength(VideoRecorder::ringBytes / 4));
}

// The recorder's thread is held up for as long as two seconds of audio last,
// as by a picture that takes that long to encode on a starved machine: the
// audio of those seconds waits in the rings and all of it is in the file. The
// one picture given starts the video track and is shown until the audio ends.
void VideoRecorderTest::keepsTheAudioWhileAPictureTakesLong()
{
    const QString file = folder.filePath(QStringLiteral("held.mp4"));
    Recording recording;
    recording.start(file, QSize(320, 240));
    recording.encode(rgbPicture(QSize(320, 240), 0));
    QSemaphore holding, release;
    QMetaObject::invokeMethod(recording.recorder, [&] {
        holding.release();
        release.acquire();
    });
    holding.acquire();
    constexpr int blocks = 2 * rate / block;
    recording.tone(blocks, 1000.0);
    release.release();
    recording.stop();
    QCOMPARE(recording.recorder->droppedAudioBlocks(), 0);
    QCOMPARE(recording.recorder->encodedPictures(), 1);

    QCOMPARE(int(decodedAudio(file).size()), decodedLength(blocks * block));
    const QJsonObject video = streamOf(probe(file), QStringLiteral("video"));
    const double videoSeconds = video.value(QStringLiteral("duration")).toString().toDouble();
    QVERIFY2(std::abs(videoSeconds - double(blocks * block) / rate) <= 0.05,
        qPrintable(QString::number(videoSeconds)));
}

// A folder that cannot take the file fails the recording, and only it: a log
// line and a signal, every later call ignored.
void VideoRecorderTest::failsCleanlyOnAnUnwritableFolder()
{
    QFile blocker(folder.filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString file = blocker.fileName() + QStringLiteral("/12-17-2026 at 10-00-00 - Solo.mp4");
    Recording recording;
    QSignalSpy failed(recording.recorder, &VideoRecorder::failed);
    QSignalSpy finished(recording.recorder, &VideoRecorder::finished);
    recording.start(file, QSize(320, 240));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), file);
    QVERIFY2(failed.first().at(1).toString().startsWith(QStringLiteral("Could not open")),
        qPrintable(failed.first().at(1).toString()));
    QCOMPARE(recording.recorder->state(), VideoRecorder::State::Failed);
    recording.encode(rgbPicture(QSize(320, 240), 0));
    float silence[block] = {};
    recording.recorder->writeAudio(silence, silence, block);
    recording.stop();
    QCOMPARE(recording.recorder->encodedPictures(), 0);
    QCOMPARE(recording.recorder->bufferedAudioSamples(), 0);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.count(), 1);
    QVERIFY(!QFile::exists(file));
}

void VideoRecorderTest::unknownExtensionGivesRawVideo()
{
    const QString file = folder.filePath(QStringLiteral("picture.unknownformat"));
    Recording recording;
    QSignalSpy finished(recording.recorder, &VideoRecorder::finished);
    recording.start(file, QSize(161, 121)); // odd sizes are rounded down to even
    for (int i = 0; i < 5; ++i)
        recording.encode(rgbPicture(QSize(161, 121), i));
    recording.stop();
    QCOMPARE(finished.count(), 1);
    const QJsonObject probed = probe(file);
    QCOMPARE(probed.value("format").toObject().value("format_name").toString(), QStringLiteral("h264"));
    QCOMPARE(probed.value("streams").toArray().size(), 1);
    const QJsonObject video = streamOf(probed, QStringLiteral("video"));
    QCOMPARE(video.value("width").toInt(), 160);
    QCOMPARE(video.value("height").toInt(), 120);
    QCOMPARE(count(video, "nb_read_frames"), 5);
}

QTEST_GUILESS_MAIN(VideoRecorderTest)
#include "VideoRecorderTest.moc"
