#include "recording/RecordingManager.h"

#include "app/Logger.h"
#include "recording/FileManager.h"
#include "recording/SignalAnalyser.h"
#include "session/RingBuffer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int blockFrames = 128;
constexpr int blockBytes = blockFrames * 4;

// A known byte pattern per ring: byte i of the solo or the session stream.
char patternByte(bool solo, qint64 i)
{
    const quint32 x = quint32(i) * 2654435761u + (solo ? 0x9E37u : 0x7F4Au);
    return char(x >> 13);
}

QByteArray pattern(bool solo, qint64 from, int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        bytes[i] = patternByte(solo, from + i);
    return bytes;
}

// One audio callback block as the kernel hands it over.
bool feedBlock(RecordingSink& sink, qint64 offset, int bytes = blockBytes)
{
    if (!sink.isRecording())
        return false;
    const QByteArray own = pattern(true, offset, bytes);
    const QByteArray played = pattern(false, offset, bytes);
    sink.soloRing()->write(own.constData(), bytes);
    sink.sessionRing()->write(played.constData(), bytes);
    sink.addToAnalyser(reinterpret_cast<const int16_t*>(own.constData()),
        reinterpret_cast<const int16_t*>(played.constData()), bytes / 4);
    sink.flush();
    return true;
}

quint32 le32(const QByteArray& bytes, int at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// The header a reader expects of dataBytes of 16-bit stereo at rate, written out by hand.
QByteArray expectedHeader(quint32 rate, quint32 dataBytes)
{
    QByteArray header;
    const auto put32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            header.append(char((v >> (8 * i)) & 0xFF));
    };
    const auto put16 = [&](quint16 v) {
        header.append(char(v & 0xFF));
        header.append(char(v >> 8));
    };
    header.append("RIFF");
    put32(36 + dataBytes);
    header.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    header.append("data");
    put32(dataBytes);
    return header;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FakeAnalyser : public QObject, public SignalAnalyser
{
public:
    void addSamples(const int16_t*, const int16_t*, int frames) override { fed += frames; }
    void clear() override { ++cleared; }
    std::atomic<int> fed{0};
    int cleared = 0;
};

// An analyser that, once its destruction began, waits a little for a block to
// feed it; such a feed is told through fedWhileGoing, which outlives it.
class GoingAnalyser : public QObject, public SignalAnalyser
{
public:
    explicit GoingAnalyser(std::atomic<bool>* fedWhileGoing)
        : fedWhileGoing(fedWhileGoing)
    {
    }
    ~GoingAnalyser() override
    {
        aboutToGo();
        going = true;
        const int before = fed.load();
        // Nothing should come: the wait ends after 200 ms.
        const bool fedAgain = QTest::qWaitFor([&] { return fed.load() != before; }, 200);
        Q_UNUSED(fedAgain);
    }
    void addSamples(const int16_t*, const int16_t*, int frames) override
    {
        if (going)
            *fedWhileGoing = true;
        fed += frames;
    }
    void clear() override { }
    std::atomic<int> fed{0};
    std::atomic<bool> going{false};
    std::atomic<bool>* fedWhileGoing;
};

// An analyser whose feed stalls, as a descheduled audio thread would, well
// past a second; it tells when a feed began and when it ended.
class StallingAnalyser : public QObject, public SignalAnalyser
{
public:
    ~StallingAnalyser() override { aboutToGo(); }
    void addSamples(const int16_t*, const int16_t*, int) override
    {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ++fed; // after the stall: a use of the analyser after it was let go
        inside = false;
    }
    void clear() override { }
    std::atomic<bool> inside{false};
    std::atomic<int> fed{0};
};

const QDateTime startMoment(QDate(2026, 12, 15), QTime(14, 3, 59));

} // namespace

// The WAV recorder as the audio kernel's sink: the bytes that go through its
// rings land in two WAV files, block by block from its writer thread, with a
// header that is always current.
class RecordingManagerTest : public QObject
{
    Q_OBJECT

    QDateTime now;
    QString folder;

    void useClock(RecordingManager& manager)
    {
        manager.setClock([this] { return now; });
    }

    // Feeds bytes of both patterns from offset on, never more than the rings
    // take: waits for the writer when they are nearly full.
    bool feed(RecordingManager& manager, qint64 offset, qint64 bytes)
    {
        for (qint64 done = 0; done < bytes;) {
            const int step = int(std::min<qint64>(blockBytes, bytes - done));
            if (manager.soloRing()->freeSpace() < step || manager.sessionRing()->freeSpace() < step) {
                QElapsedTimer waited;
                waited.start();
                while (manager.soloRing()->freeSpace() < step || manager.sessionRing()->freeSpace() < step) {
                    if (waited.elapsed() > 10000)
                        return false;
                    QThread::msleep(1);
                }
            }
            if (!feedBlock(manager, offset + done, step))
                return false;
            done += step;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        folder = FileManager::folderPath(QStringLiteral("Recordings"));
    }

    void init()
    {
        now = startMoment;
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QDir().mkpath(folder));
    }

    void everyByteReachesTheFiles()
    {
        RecordingManager manager;
        useClock(manager);
        manager.setSampleRate(44100);
        QSignalSpy changed(&manager, &RecordingManager::recordingChanged);
        QSignalSpy finished(&manager, &RecordingManager::recordingFinished);
        QVERIFY(!manager.isRecording());
        manager.setRecording(true);
        QVERIFY(manager.recording());
        QCOMPARE(changed.count(), 1);
        const QString sessionPath = folder + "/12-15-2026 at 14-03-59 - Session.wav";
        const QString soloPath = folder + "/12-15-2026 at 14-03-59 - Solo.wav";
        QCOMPARE(manager.sessionFilePath(), sessionPath);
        QCOMPARE(manager.soloFilePath(), soloPath);

        // 12288 bytes: one block of 12000 goes to disk, 288 wait in the ring.
        QVERIFY(feed(manager, 0, 12288));
        QTRY_COMPARE(QFileInfo(soloPath).size(), qint64(44 + 12000));
        QTRY_COMPARE(QFileInfo(sessionPath).size(), qint64(44 + 12000));
        QCOMPARE(manager.soloRing()->available(), 288);
        QCOMPARE(manager.sessionRing()->available(), 288);
        // The header already covers what is on disk.
        QCOMPARE(readAll(soloPath).left(44), expectedHeader(44100, 12000));

        // More than the rings hold, and an odd tail: written in whole blocks
        // while recording, the rest at the stop.
        const qint64 total = 12288 + 5 * 48000 + 4 * 37;
        QVERIFY(feed(manager, 12288, total - 12288));
        QTRY_VERIFY(QFileInfo(soloPath).size() >= 44 + 5 * 48000);
        QCOMPARE((QFileInfo(soloPath).size() - 44) % 12000, 0);
        manager.setRecording(false);
        QVERIFY(!manager.recording());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first(), (QVariantList{sessionPath, soloPath}));
        QVERIFY(!feedBlock(manager, total)); // the kernel writes nothing more

        for (const bool solo : {true, false}) {
            const QByteArray file = readAll(solo ? soloPath : sessionPath);
            QCOMPARE(file.size(), int(44 + total));
            QCOMPARE(file.left(44), expectedHeader(44100, quint32(total)));
            QVERIFY2(file.mid(44) == pattern(solo, 0, int(total)), solo ? "solo" : "session");
        }
    }

    void settingTheSameValueDoesNothing()
    {
        RecordingManager manager;
        useClock(manager);
        QSignalSpy changed(&manager, &RecordingManager::recordingChanged);
        QSignalSpy elapsed(&manager, &RecordingManager::elapsedChanged);
        manager.setRecording(false);
        QCOMPARE(changed.count() + elapsed.count(), 0);
        manager.setRecording(true);
        const int emitted = changed.count() + elapsed.count();
        manager.setRecording(true);
        QCOMPARE(changed.count() + elapsed.count(), emitted);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    }

    void elapsed_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << 0 << "00 : 00 : 00";
        QTest::newRow("65 s") << 65 << "00 : 01 : 05";
        QTest::newRow("hours") << 3 * 3600 + 62 << "03 : 01 : 02";
        QTest::newRow("past a day") << 86400 + 5 << "00 : 00 : 05";
        QTest::newRow("clock set back") << -30 << "00 : 00 : 00";
    }

    void elapsed()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        RecordingManager manager;
        useClock(manager);
        QCOMPARE(manager.elapsed(), QStringLiteral("00 : 00 : 00"));
        manager.setRecording(true);
        now = startMoment.addSecs(seconds);
        QCOMPARE(manager.elapsed(), text);
        // The timer tells the page.
        QSignalSpy elapsedChanged(&manager, &RecordingManager::elapsedChanged);
        QVERIFY(elapsedChanged.wait(2000));
        manager.setRecording(false);
        QCOMPARE(manager.elapsed(), QStringLiteral("00 : 00 : 00"));
        QCOMPARE(manager.peak(), 0.0f);
    }

    void peakFollowsTheWrittenBlocks()
    {
        RecordingManager manager;
        useClock(manager);
        manager.setRecording(true);
        // A block at full scale: the loudest sample is -32768.
        std::vector<int16_t> loud(12004 / 2, int16_t(-32768));
        manager.isRecording();
        manager.soloRing()->write(loud.data(), 12004);
        manager.sessionRing()->write(loud.data(), 12004);
        manager.flush();
        QTRY_COMPARE(manager.peak(), 1.0f);
        QSignalSpy peakChanged(&manager, &RecordingManager::peakChanged);
        manager.setRecording(false);
        QCOMPARE(manager.peak(), 0.0f);
        QVERIFY(peakChanged.count() >= 1);
    }

    void autoStart()
    {
        RecordingManager manager;
        useClock(manager);
        QSignalSpy changed(&manager, &RecordingManager::recordingChanged);
        QVERIFY(!manager.autoStart());
        manager.sessionStarted();
        QVERIFY(!manager.recording());

        QSignalSpy autoStartChanged(&manager, &RecordingManager::autoStartChanged);
        manager.setAutoStart(true);
        QCOMPARE(autoStartChanged.count(), 1);
        QCOMPARE(QSettings().value("recordingManager/auto_start").toBool(), true);
        manager.sessionStarted();
        QVERIFY(manager.recording());
        QVERIFY(feed(manager, 0, 4 * blockBytes));
        manager.sessionEnded();
        QVERIFY(!manager.recording());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(readAll(manager.soloFilePath()).mid(44), pattern(true, 0, 4 * blockBytes));

        // Read from the setting each time.
        QSettings().setValue("recordingManager/auto_start", false);
        QVERIFY(!manager.autoStart());
        manager.setAutoStart(false);
    }

    void failedStartIsReportedAndStaysStopped_data()
    {
        QTest::addColumn<QString>("blocked"); // the file that cannot be created
        QTest::addColumn<QString>("other");
        QTest::newRow("session file") << " - Session.wav"
                                      << " - Solo.wav";
        QTest::newRow("solo file") << " - Solo.wav"
                                   << " - Session.wav";
    }

    void failedStartIsReportedAndStaysStopped()
    {
        QFETCH(QString, blocked);
        QFETCH(QString, other);
        const QString base = folder + "/12-15-2026 at 14-03-59";
        // A folder where the file should go: no process can create it.
        QVERIFY(QDir().mkpath(base + blocked));
        RecordingManager manager;
        useClock(manager);
        QSignalSpy changed(&manager, &RecordingManager::recordingChanged);
        QSignalSpy failed(&manager, &RecordingManager::recordingFailed);
        manager.setRecording(true);
        QVERIFY(!manager.recording());
        QVERIFY(!manager.isRecording());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.first().first().toString().contains(base + blocked));
        QVERIFY(Logger::instance()->console().contains(QStringLiteral("cannot start a recording")));
        QVERIFY(!QFileInfo::exists(base + other));

        // A later start a second on works.
        now = startMoment.addSecs(1);
        manager.setRecording(true);
        QVERIFY(manager.recording());
        manager.setRecording(false);
        QCOMPARE(changed.count(), 2);
    }

    void analyserIsFedAndCleared()
    {
        RecordingManager manager;
        useClock(manager);
        FakeAnalyser analyser;
        QSignalSpy analyserChanged(&manager, &RecordingManager::analyserChanged);
        manager.setAnalyser(&analyser);
        QCOMPARE(manager.analyser(), &analyser);
        QCOMPARE(analyserChanged.count(), 1);
        manager.setRecording(true);
        QVERIFY(feedBlock(manager, 0));
        QCOMPARE(analyser.fed.load(), blockFrames);
        manager.setRecording(false);
        QCOMPARE(analyser.cleared, 1);
        manager.setAnalyser(nullptr);
        QCOMPARE(manager.analyser(), nullptr);
    }

    // The analyser on the session page may go while a recording feeds it from
    // the audio thread: from the start of its destruction it is fed no more.
    void analyserIsLetGoBeforeItsDestruction()
    {
        RecordingManager manager;
        useClock(manager);
        std::atomic<bool> fedWhileGoing{false};
        auto* analyser = new GoingAnalyser(&fedWhileGoing);
        manager.setAnalyser(analyser);
        manager.setRecording(true);
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            const std::vector<int16_t> block(size_t(blockFrames) * 2, 0);
            while (!stop) {
                if (manager.isRecording()) {
                    manager.addToAnalyser(block.data(), block.data(), blockFrames);
                    manager.flush();
                }
                std::this_thread::yield();
            }
        });
        QTRY_VERIFY(analyser->fed.load() > 0);
        delete analyser;
        stop = true;
        audio.join();
        QVERIFY(!fedWhileGoing);
        QCOMPARE(manager.analyser(), nullptr);
        manager.setRecording(false);
    }

    // A block that stalls inside its recording (here in the analyser's feed)
    // for longer than a second is waited for, however long it takes, before
    // anything it uses is cleared or let go: its audio lands in the files and
    // the analyser is not let go while it is fed.
    void aStalledBlockIsWaitedFor_data()
    {
        QTest::addColumn<bool>("stop"); // else the analyser is replaced
        QTest::newRow("stop") << true;
        QTest::newRow("analyser replaced") << false;
    }

    void aStalledBlockIsWaitedFor()
    {
        QFETCH(bool, stop);
        RecordingManager manager;
        useClock(manager);
        auto analyser = std::make_unique<StallingAnalyser>();
        manager.setAnalyser(analyser.get());
        manager.setRecording(true);
        std::atomic<bool> blockEnded{false};
        std::thread audio([&] { blockEnded = feedBlock(manager, 0); });
        QTRY_VERIFY(analyser->inside.load());
        if (stop)
            manager.setRecording(false);
        else
            manager.setAnalyser(nullptr);
        const bool endedFirst = blockEnded.load();
        audio.join();
        QVERIFY(endedFirst);
        QCOMPARE(analyser->fed.load(), 1);
        if (stop) {
            QCOMPARE(readAll(manager.soloFilePath()).mid(44), pattern(true, 0, blockBytes));
            QCOMPARE(readAll(manager.sessionFilePath()).mid(44), pattern(false, 0, blockBytes));
        } else {
            QCOMPARE(manager.analyser(), nullptr);
            analyser.reset();
            // Fed no more, and the recording goes on.
            QVERIFY(feedBlock(manager, blockBytes));
            manager.setRecording(false);
        }
    }

    // A child process in a mount namespace of its own records onto a small
    // file system until it is full: the recording ends by itself and tells
    // why, its counter stops, both files hold what was written with headers
    // that cover exactly that, and a start on the full disk leaves no file.
    void aFullDiskEndsTheRecording()
    {
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARVANE_RECORD_ONTO_SMALL_DISK", out.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start("unshare", {"--mount", "--", QCoreApplication::applicationFilePath()});
        if (!child.waitForStarted())
            QSKIP("unshare is not available");
        QVERIFY(child.waitForFinished(120000));
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
        const auto value = [&](const QString& key) {
            for (const QString& line : lines)
                if (line.startsWith(key + ' '))
                    return line.mid(key.size() + 1);
            return QString();
        };
        if (child.exitCode() == 77)
            QSKIP("no private mount namespace (needs root)");
        QCOMPARE(child.exitCode(), 0);

        QVERIFY2(value("failed").contains("No space left on device"), qPrintable(value("failed")));
        QCOMPARE(value("recording"), QStringLiteral("false"));
        QCOMPARE(value("changed"), QStringLiteral("2"));
        QCOMPARE(value("elapsed"), QStringLiteral("00 : 00 : 00"));
        for (const bool solo : {true, false}) {
            const QByteArray file = readAll(out.filePath(solo ? "solo.wav" : "session.wav"));
            QVERIFY(file.size() > 44 + 12000);
            const quint32 data = le32(file, 40);
            QCOMPARE(file.left(44), expectedHeader(48000, data));
            QCOMPARE(qint64(data), qint64(file.size() - 44));
            QVERIFY2(file.mid(44) == pattern(solo, 0, int(data)), solo ? "solo" : "session");
        }

        QVERIFY2(!value("failed again").isEmpty(), "the start on the full disk was not told");
        QCOMPARE(value("restarted"), QStringLiteral("false"));
        QCOMPARE(value("listed"),
            QStringLiteral("12-15-2026 at 14-03-59 - Session.wav|12-15-2026 at 14-03-59 - Solo.wav"));
    }

    // A child process records in real time and is killed without warning: the
    // file opens, its header covers what it holds, and that is everything fed
    // up to about a second before the kill.
    void recordingSurvivesAKill()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARVANE_RECORD_UNTIL_KILLED", "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());
        QString path;
        qint64 fed = 0;
        QElapsedTimer waited;
        waited.start();
        // Two seconds of audio at 48000 Hz.
        while (fed < 2 * 192000 && waited.elapsed() < 60000) {
            child.waitForReadyRead(200);
            while (child.canReadLine()) {
                const QString line = QString::fromUtf8(child.readLine()).trimmed();
                if (line.startsWith("file "))
                    path = line.mid(5);
                else if (line.startsWith("fed "))
                    fed = line.mid(4).toLongLong();
            }
            QVERIFY2(child.state() == QProcess::Running, "the recording child ended by itself");
        }
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(fed >= 2 * 192000);
        QVERIFY(!path.isEmpty());

        const QByteArray file = readAll(path);
        QVERIFY(file.size() >= 44);
        const quint32 data = le32(file, 40);
        QCOMPARE(file.left(44), expectedHeader(48000, data));
        qInfo("killed after %lld bytes fed: the header covers %u, %.0f ms less", static_cast<long long>(fed),
            data, (fed - qint64(data)) * 1000.0 / 192000);
        QVERIFY2(qint64(data) <= file.size() - 44, qPrintable(QString::number(data)));
        QVERIFY2(qint64(data) >= fed - 192000, qPrintable(QStringLiteral("%1 of %2").arg(data).arg(fed)));
        QVERIFY(file.mid(44, int(data)) == pattern(false, 0, int(data)));
    }
};

// The child of recordingSurvivesAKill: records the session pattern at the pace
// of a 48000 Hz stream and says how far it got, until it is killed.
static int recordUntilKilled(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
    RecordingManager manager;
    manager.setSampleRate(48000);
    manager.setRecording(true);
    if (!manager.recording())
        return 1;
    std::printf("file %s\n", qPrintable(manager.sessionFilePath()));
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    qint64 fed = 0;
    for (;;) {
        // Blocks due by now, 128 frames every 2.667 ms.
        while (fed < clock.nsecsElapsed() * 48000 / 1000000000 * 4) {
            // After a stall of this process the due blocks come at once: they
            // wait for room instead of being dropped, so the file stays the
            // pattern.
            while (manager.sessionRing()->freeSpace() < blockBytes
                || manager.soloRing()->freeSpace() < blockBytes)
                QThread::msleep(1);
            if (!feedBlock(manager, fed))
                return 1;
            fed += blockBytes;
        }
        std::printf("fed %lld\n", static_cast<long long>(fed));
        std::fflush(stdout);
        QThread::msleep(20);
    }
}

// The child of aFullDiskEndsTheRecording, in a mount namespace of its own:
// records onto a tmpfs of 256 KiB mounted on the recordings folder until the
// recording ends, copies what it wrote to the folder given, then starts again.
static int recordOntoSmallDisk(int argc, char** argv, const QString& out)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
    const QString folder = FileManager::folderPath(QStringLiteral("Recordings"));
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", folder}) != 0)
        return 77;
    QDateTime now = startMoment;
    RecordingManager manager;
    manager.setClock([&now] { return now; });
    manager.setSampleRate(48000);
    QSignalSpy failed(&manager, &RecordingManager::recordingFailed);
    QSignalSpy changed(&manager, &RecordingManager::recordingChanged);
    manager.setRecording(true);
    if (!manager.recording())
        return 1;
    QElapsedTimer waited;
    waited.start();
    qint64 fed = 0;
    while (manager.recording() && waited.elapsed() < 60000) {
        if (manager.soloRing()->freeSpace() >= blockBytes && manager.sessionRing()->freeSpace() >= blockBytes
            && feedBlock(manager, fed))
            fed += blockBytes;
        else
            QThread::msleep(1);
        QCoreApplication::processEvents();
    }
    // The counter stands still from the end on.
    now = now.addSecs(30);
    std::printf("failed %s\nrecording %s\nchanged %d\nelapsed %s\n",
        qPrintable(failed.value(0).value(0).toString()), manager.recording() ? "true" : "false",
        int(changed.count()), qPrintable(manager.elapsed()));
    if (!QFile::copy(manager.soloFilePath(), out + "/solo.wav")
        || !QFile::copy(manager.sessionFilePath(), out + "/session.wav"))
        return 1;

    now = now.addSecs(1);
    manager.setRecording(true);
    std::printf("restarted %s\nfailed again %s\nlisted %s\n", manager.recording() ? "true" : "false",
        qPrintable(failed.value(1).value(0).toString()),
        qPrintable(QDir(folder).entryList(QDir::Files, QDir::Name).join('|')));
    manager.setRecording(false);
    return 0;
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("TARVANE_RECORD_UNTIL_KILLED"))
        return recordUntilKilled(argc, argv);
    if (qEnvironmentVariableIsSet("TARVANE_RECORD_ONTO_SMALL_DISK"))
        return recordOntoSmallDisk(argc, argv, qEnvironmentVariable("TARVANE_RECORD_ONTO_SMALL_DISK"));
    QCoreApplication app(argc, argv);
    RecordingManagerTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "RecordingManagerTest.moc"
