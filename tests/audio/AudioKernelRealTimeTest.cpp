// The audio kernel's session block allocates nothing and makes no file call,
// with the whole path running: peers at loopback addresses of their own send
// audio and video datagrams to the session's sockets and are sent audio, the
// own camera's pictures go out to the peers and the peers' pictures come in for
// display, the session is recorded to WAV and the camera to MP4 (fed with the
// own input by the block). Allocations are counted at the C allocator and at
// operator new, or in a sanitized build through the sanitizer's allocator hook;
// file calls at the C library's entry points. Both only on the block's thread
// while it runs a block, so that the WAV writer and the encoder, which must do
// both, do not count.
#include "audio/AudioKernel.h"
#include "recording/RecordingManager.h"
#include "recording/SoloVideoRecorder.h"
#include "session/Participant.h"
#include "session/RingBuffer.h"
#include "support/SyntheticCamera.h"
#include "support/TestAudioSession.h"
#include "video/VideoDatagram.h"
#include "video/VideoProvider.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TARVANE_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVANE_SANITIZED_ALLOCATOR 1
#endif
#endif

#ifdef TARVANE_SANITIZED_ALLOCATOR
// The sanitizer runtime's allocator hook (declared here: GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
#endif

namespace {

std::atomic<long long> blockAllocations{0};
std::atomic<long long> blockFileCalls{0};
// Set on the thread that runs the blocks, while it runs one.
thread_local bool inBlock = false;

inline void countAllocation()
{
    if (inBlock)
        blockAllocations.fetch_add(1, std::memory_order_relaxed);
}

inline void countFileCall()
{
    if (inBlock)
        blockFileCalls.fetch_add(1, std::memory_order_relaxed);
}

#ifdef TARVANE_SANITIZED_ALLOCATOR
void allocationHook(const volatile void*, size_t)
{
    countAllocation();
}

void releaseHook(const volatile void*) { }

// The runtime takes the hooks only in pairs, and only once.
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&allocationHook, &releaseHook) != 0;
#else
const bool hooksInstalled = true;
#endif

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

constexpr int frames = 128;

} // namespace

// The C library's file calls, counted and passed on.
extern "C" {
ssize_t write(int fd, const void* data, size_t count)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    countFileCall();
    return real(fd, data, count);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    countFileCall();
    return real(fd, parts, count);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    countFileCall();
    return real(fd, data, count, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    countFileCall();
    return real(fd, data, count, offset);
}

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    countFileCall();
    return real(fd);
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    countFileCall();
    return real(fd);
}

int fflush(FILE* stream)
{
    static const auto real = next<int (*)(FILE*)>("fflush");
    countFileCall();
    return real(stream);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    static const auto real = next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    countFileCall();
    return real(data, size, count, stream);
}

int open(const char* path, int flags, ...)
{
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    countFileCall();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    return real(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...)
{
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    countFileCall();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    return real(directory, path, flags, mode);
}
}

#ifndef TARVANE_SANITIZED_ALLOCATOR
// Every allocation of the process, at the C allocator and at operator new
// (which goes to glibc's allocator directly, so that it is counted once).
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    countAllocation();
    return __libc_realloc(pointer, size);
}

void free(void* pointer)
{
    __libc_free(pointer);
}
}

void* operator new(std::size_t size)
{
    countAllocation();
    if (void* p = __libc_malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    __libc_free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    __libc_free(p);
}
#endif

class AudioKernelRealTimeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(hooksInstalled, "the allocation counter could not be installed"); }

    // The counters see what they are meant to see, on the block's thread only.
    void countersCount()
    {
        const long long allocationsBefore = blockAllocations.load();
        const long long fileCallsBefore = blockFileCalls.load();
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("probe")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        inBlock = true;
        auto* allocated = new std::vector<int>(1000);
        const bool written = file.write("x", 1) == 1 && file.flush();
        inBlock = false;
        delete allocated;
        QVERIFY(written);
        QVERIFY(blockAllocations.load() > allocationsBefore);
        QVERIFY(blockFileCalls.load() > fileCallsBefore);
    }

    void sessionBlockAllocatesNothingAndTouchesNoFile()
    {
        QTemporaryDir videos;
        QVERIFY(videos.isValid());

        AudioKernel kernel;
        kernel.setSampleRate(48000);
        TestAudioSession session;
        QVERIFY2(session.bind(), "the session sockets could not be bound");

        // A mono peer and a stereo one, each at a loopback address of its own.
        std::vector<std::unique_ptr<QUdpSocket>> peerSockets;
        for (int i = 0; i < 2; ++i) {
            const QHostAddress address(QStringLiteral("127.0.0.%1").arg(i + 2));
            auto socket = std::make_unique<QUdpSocket>();
            QVERIFY(socket->bind(address, 0));
            session.addPeer(address.toString(), socket->localPort(), socket->localPort(), i == 1);
            peerSockets.push_back(std::move(socket));
        }
        kernel.setSessionSource(&session);

        // The own camera, recorded to MP4 with the own input.
        Participant self;
        SyntheticCamera camera({QStringLiteral("Test Camera"), {QSize(320, 240)},
            {QVideoFrame::Format_YUV420P}, {QCamera::FrameRateRange(15, 30)}, false});
        VideoProvider* provider = self.videoProvider();
        provider->setCamera(&camera);
        provider->setEnabled(true);
        SoloVideoRecorder videoRecorder;
        videoRecorder.setFolder([&videos] { return videos.path(); });
        videoRecorder.setSampleRate(48000);
        provider->setRecorder(&videoRecorder);
        provider->setRecording(true);
        QVERIFY(provider->recording());
        kernel.setSelfParticipant(&self);

        // The session and the own input, recorded to WAV.
        RecordingManager recordings;
        kernel.setRecordingSink(&recordings);
        kernel.setSampleRate(48000);
        recordings.setRecording(true);
        QVERIFY(recordings.recording());

        const long long allocationsBefore = blockAllocations.load();
        const long long fileCallsBefore = blockFileCalls.load();
        std::vector<int16_t> input(frames * 2), output(frames * 2);
        for (int i = 0; i < frames * 2; ++i)
            input[size_t(i)] = int16_t(8000 * ((i / 2) % 64 < 32 ? 1 : -1));
        const std::vector<int16_t> tone(frames * 2, 1000);
        const QByteArray mono(reinterpret_cast<const char*>(tone.data()), frames * 2);
        const QByteArray stereo(reinterpret_cast<const char*>(tone.data()), frames * 4);
        QByteArray videoDatagram(VideoDatagram::size, '\0');
        VideoDatagram::writeChunk(videoDatagram.data(), QByteArray(3000, 'v'), 1, VideoChunkHeader::h264);
        std::vector<char> drained(VideoDatagram::size);
        const QVideoFrame peerPicture(QImage(64, 48, QImage::Format_RGB32));

        // Blocks at about the stream's pace until every part of the path has
        // run for a while: two seconds of audio at least.
        int blocks = 0;
        int picturesOut = 0;
        int picturesIn = 0;
        int videoDatagramsIn = 0;
        int audioDatagramsOut = 0;
        int blocksFeedingVideo = 0;
        QElapsedTimer clock;
        clock.start();
        const auto done = [&] {
            return blocks >= 750 && picturesOut >= 10 && picturesIn >= 10 && videoDatagramsIn >= 100
                && audioDatagramsOut >= 100 && blocksFeedingVideo >= 750;
        };
        while (!done() && clock.elapsed() < 60000) {
            for (size_t i = 0; i < peerSockets.size(); ++i) {
                peerSockets[i]->writeDatagram(
                    i == 1 ? stereo : mono, QHostAddress::LocalHost, session.audioPort());
                peerSockets[i]->writeDatagram(videoDatagram, QHostAddress::LocalHost, session.videoPort());
            }
            // A picture a peer's receiver decoded, every few blocks.
            const bool picturesWait = blocks % 8 == 0;
            if (picturesWait) {
                for (Participant* peer : session.sessionParticipants())
                    peer->pushReceivedFrame(peerPicture);
            }
            if (provider->recorder())
                ++blocksFeedingVideo;

            inBlock = true;
            kernel.processSession(output.data(), input.data(), frames, 2);
            inBlock = false;
            ++blocks;

            // What the peers' senders and receivers would take, outside the block.
            for (Participant* peer : session.sessionParticipants()) {
                while (peer->hasOutgoingFrames()) {
                    if (peer->takeOutgoingFrame().isValid())
                        ++picturesOut;
                }
                if (picturesWait && !peer->hasReceivedFrames())
                    ++picturesIn;
                while (peer->takeVideoDatagram(drained.data()))
                    ++videoDatagramsIn;
            }
            for (auto& socket : peerSockets) {
                while (socket->hasPendingDatagrams()) {
                    socket->readDatagram(nullptr, 0);
                    ++audioDatagramsOut;
                }
            }
            // The camera's pictures, the kernel's timer, the recorders' signals.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            while (clock.nsecsElapsed() < qint64(blocks) * 1000000000LL * frames / 48000)
                QThread::usleep(500);
        }
        QVERIFY2(done(),
            qPrintable(QStringLiteral("%1 blocks, pictures %2 out and %3 in, %4 video datagrams in, %5 audio "
                                      "datagrams out, %6 blocks fed the MP4")
                           .arg(blocks)
                           .arg(picturesOut)
                           .arg(picturesIn)
                           .arg(videoDatagramsIn)
                           .arg(audioDatagramsOut)
                           .arg(blocksFeedingVideo)));
        for (Participant* peer : session.sessionParticipants())
            QVERIFY(peer->audioBytesReceived() > 0);

        const long long allocations = blockAllocations.load() - allocationsBefore;
        const long long fileCalls = blockFileCalls.load() - fileCallsBefore;

        provider->setRecording(false);
        provider->setEnabled(false);
        recordings.setRecording(false);
        kernel.setSelfParticipant(nullptr);
        kernel.setRecordingSink(nullptr);
        kernel.setSessionSource(nullptr);

        // The recordings were really written, by their own threads.
        QVERIFY(QFileInfo(recordings.sessionFilePath()).size() > 44 + 48000 * 4);
        QVERIFY(QFileInfo(videoRecorder.filename()).size() > 0);

        QCOMPARE(allocations, 0LL);
        QCOMPARE(fileCalls, 0LL);
    }
};

QTEST_MAIN(AudioKernelRealTimeTest)
#include "AudioKernelRealTimeTest.moc"
