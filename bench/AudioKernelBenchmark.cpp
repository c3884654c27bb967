// Cost of one session block in the audio kernel, by number of peers, at the
// 48000 Hz stream rate (converter ratio 1) and for a 44100 Hz stream. The
// session's sockets are really bound on loopback and every peer is a real
// socket at a loopback address of its own: before each block every peer sends
// one mono block datagram to the session's audio socket and one 1500-byte video
// datagram to its video socket, and has one block waiting in its receive ring,
// so the whole path runs, system calls included: receive and sender match, the
// video datagrams copied into the peers' pools, gain, converter, 128 passes,
// send rings and datagrams to the peers, the mix. Reports the median and
// 99th-percentile time per block as a share of the 2.667 ms deadline, and the
// heap allocations made inside the kernel's block (which must be none) with the
// audio and video datagrams it received. Allocations are counted at the C
// allocator (malloc, calloc, realloc, which Qt's containers use) as well as at
// operator new; in a sanitized build through the sanitizer's allocator hook,
// which sees all of them.
// The same with a WAV recording running: the block only fills the recording's
// rings, and file calls (write, pwrite, fsync, fdatasync) are counted on the
// block's thread (which must make none) and elsewhere (the recording's writer).
#include "audio/AudioKernel.h"
#include "audio/SessionAudioSource.h"
#include "recording/RecordingManager.h"
#include "session/Participant.h"
#include "session/RingBuffer.h"
#include "support/TestAudioSession.h"
#include "video/VideoDatagram.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <new>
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
// Allocations of the thread that runs the blocks, counted while it runs one:
// what other threads of the process allocate meanwhile is not the block's.
std::atomic<long long> allocations{0};
thread_local bool inBlock = false;

inline void countOne()
{
    if (inBlock)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

#ifdef TARVANE_SANITIZED_ALLOCATOR
void countAllocation(const volatile void*, size_t)
{
    countOne();
}

void ignoreRelease(const volatile void*) { }
#endif
std::atomic<long long> blockFileCalls{0};
std::atomic<long long> otherFileCalls{0};

void countFileCall()
{
    (inBlock ? blockFileCalls : otherFileCalls).fetch_add(1, std::memory_order_relaxed);
}

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void sessionBlock(benchmark::State& state)
{
    const int peerCount = int(state.range(0));
    const int rate = int(state.range(1));
    const bool recording = state.range(2) != 0;
    constexpr int frames = 128;
    const double deadlineNs = 1e9 * frames / rate;

    AudioKernel kernel;
    kernel.setSampleRate(rate);
    TestAudioSession session;
    if (!session.bind()) {
        state.SkipWithError("the session sockets could not be bound");
        return;
    }
    std::vector<std::unique_ptr<QUdpSocket>> peerSockets;
    for (int i = 0; i < peerCount; ++i) {
        const QHostAddress address(QStringLiteral("127.0.0.%1").arg(i + 2));
        auto socket = std::make_unique<QUdpSocket>();
        if (!socket->bind(address, 0)) {
            state.SkipWithError("a peer socket could not be bound");
            return;
        }
        Participant* peer = session.addPeer(address.toString(), socket->localPort(), socket->localPort());
        peer->setRoute(i % 3);
        peerSockets.push_back(std::move(socket));
    }
    kernel.setSessionSource(&session);
    Participant self;
    kernel.setSelfParticipant(&self);
    RecordingManager recordings;
    kernel.setRecordingSink(&recordings);
    kernel.setSampleRate(rate);
    recordings.setRecording(recording);
    if (recording != recordings.recording()) {
        state.SkipWithError("the recording could not start");
        return;
    }
    const long long blockFileCallsBefore = blockFileCalls.load();
    const long long otherFileCallsBefore = otherFileCalls.load();
    const QHostAddress sessionAddress(QHostAddress::LocalHost);
    const quint16 sessionPort = session.audioPort();
    const quint16 sessionVideoPort = session.videoPort();

    std::vector<int16_t> input(frames * 2), output(frames * 2), arriving(frames, 1000);
    for (int i = 0; i < frames * 2; ++i)
        input[size_t(i)] = int16_t(8000 * ((i / 2) % 64 < 32 ? 1 : -1));
    std::vector<double> times;
    times.reserve(1 << 20);

    const QByteArray wireBlock(reinterpret_cast<const char*>(arriving.data()), frames * 2);
    QByteArray videoDatagram(VideoDatagram::size, '\0');
    VideoDatagram::writeChunk(videoDatagram.data(), QByteArray(3000, 'v'), 1, VideoChunkHeader::h264);
    std::vector<char> drained(VideoDatagram::size);
    long long videoReceived = 0;
    long long allocated = 0;
    long long blocks = 0;
    qint64 receivedBefore = 0;
    for (Participant* peer : session.sessionParticipants())
        receivedBefore += peer->audioBytesReceived();
    for (auto _ : state) {
        for (auto& socket : peerSockets) {
            socket->writeDatagram(wireBlock, sessionAddress, sessionPort);
            socket->writeDatagram(videoDatagram, sessionAddress, sessionVideoPort);
        }
        for (Participant* peer : session.sessionParticipants())
            peer->receiveBuffer()->write(arriving.data(), frames * 2);
        const long long before = allocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        inBlock = true;
        kernel.processSession(output.data(), input.data(), frames, 2);
        inBlock = false;
        const auto end = std::chrono::steady_clock::now();
        allocated += allocations.load(std::memory_order_relaxed) - before;
        if (times.size() < times.capacity())
            times.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        ++blocks;
        benchmark::DoNotOptimize(output.data());
        // What the kernel sent to the peers, drained outside the measured block.
        state.PauseTiming();
        for (auto& socket : peerSockets)
            while (socket->hasPendingDatagrams())
                socket->readDatagram(nullptr, 0);
        // And what the peers' video receivers would take from their pools.
        for (Participant* peer : session.sessionParticipants())
            while (peer->takeVideoDatagram(drained.data()))
                ++videoReceived;
        state.ResumeTiming();
    }
    qint64 received = -receivedBefore;
    for (Participant* peer : session.sessionParticipants())
        received += peer->audioBytesReceived();

    std::sort(times.begin(), times.end());
    const double median = times.empty() ? 0 : times[times.size() / 2];
    const double p99 = times.empty() ? 0 : times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["median_us"] = median / 1000.0;
    state.counters["p99_us"] = p99 / 1000.0;
    state.counters["p99_deadline_pct"] = 100.0 * p99 / deadlineNs;
    state.counters["allocs_per_block"] = blocks ? double(allocated) / double(blocks) : 0.0;
    state.counters["datagrams_in_per_block"]
        = blocks ? double(received) / double(frames * 2) / double(blocks) : 0.0;
    recordings.setRecording(false);
    state.counters["video_in_per_block"] = blocks ? double(videoReceived) / double(blocks) : 0.0;
    kernel.setSessionSource(nullptr);
    kernel.setRecordingSink(nullptr);
    if (recording) {
        state.counters["file_calls_in_blocks"] = double(blockFileCalls.load() - blockFileCallsBefore);
        state.counters["file_calls_of_writer"] = double(otherFileCalls.load() - otherFileCallsBefore);
    }
}
} // namespace

// File calls of the process, counted by thread and passed on.
extern "C" ssize_t write(int fd, const void* data, size_t count)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    countFileCall();
    return real(fd, data, count);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t count, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    countFileCall();
    return real(fd, data, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    countFileCall();
    return real(fd, data, count, offset);
}

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    countFileCall();
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    countFileCall();
    return real(fd);
}

#ifndef TARVANE_SANITIZED_ALLOCATOR
// Counts every allocation of the process, at the C allocator and at operator new
// (which goes to glibc's allocator directly, so that it is counted once).
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size)
{
    countOne();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    countOne();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    countOne();
    return __libc_realloc(pointer, size);
}

void free(void* pointer)
{
    __libc_free(pointer);
}
}

void* operator new(std::size_t size)
{
    countOne();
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

BENCHMARK(sessionBlock)
    ->ArgsProduct({{0, 1, 2, 4, 8, 16}, {48000, 44100}, {0}})
    ->ArgNames({"peers", "rate", "recording"})
    ->Unit(benchmark::kMicrosecond);
// Blocks come far faster than in real time: the writer keeps up as it can and
// the rings drop what does not fit, as they would on a disk that stalls.
BENCHMARK(sessionBlock)
    ->ArgsProduct({{0, 4, 16}, {48000}, {1}})
    ->ArgNames({"peers", "rate", "recording"})
    ->Unit(benchmark::kMicrosecond);
int main(int argc, char** argv)
{
#ifdef TARVANE_SANITIZED_ALLOCATOR
    // The runtime takes the hooks only in pairs.
    if (!__sanitizer_install_malloc_and_free_hooks(&countAllocation, &ignoreRelease)) {
        fprintf(stderr, "The allocation counter could not be installed\n");
        return 1;
    }
#endif
    // The session's binding request goes through the settings and the recordings
    // into the documents: keep both out of the user's (in memory where possible).
    QTemporaryDir settingsHome((QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath())
        + "/tarvane-bench-XXXXXX");
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toUtf8());
    qputenv("HOME", settingsHome.path().toUtf8());
    QCoreApplication app(argc, argv); // the kernel's timer and the binding request want one
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
