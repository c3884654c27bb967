// Cost of one session block in the audio kernel, by number of peers, at the
// 48000 Hz stream rate (converter ratio 1) and for a 44100 Hz stream. Every
// peer has a block waiting in its receive ring each time, so the whole path
// runs: gain, converter, 128 passes, send rings, the mix. The peers have no
// socket, so the datagram system calls themselves are not in these figures.
// Reports the median and 99th-percentile time per block as a share of the
// 2.667 ms deadline, and the heap allocations per block.
#include "audio/AudioKernel.h"
#include "audio/SessionAudioSource.h"
#include "session/Participant.h"
#include "session/RingBuffer.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<long long> allocations{0};

class BenchSession : public SessionAudioSource
{
public:
    bool isSessionActive() const override { return true; }
    const QList<Participant*>& sessionParticipants() const override { return peers; }
    SocketManager* sessionSockets() const override { return nullptr; }
    QList<Participant*> peers;
};

void sessionBlock(benchmark::State& state)
{
    const int peerCount = int(state.range(0));
    const int rate = int(state.range(1));
    constexpr int frames = 128;
    const double deadlineNs = 1e9 * frames / rate;

    AudioKernel kernel;
    kernel.setSampleRate(rate);
    BenchSession session;
    for (int i = 0; i < peerCount; ++i) {
        auto* peer = new Participant;
        peer->connectPeer(QJsonObject{{"public_address", QStringLiteral("127.0.0.%1").arg(i + 2)},
            {"public_port", 40000 + i}, {"public_video_port", 41000 + i},
            {"public_control_port", 42000 + i}});
        peer->setRoute(i % 3);
        session.peers.append(peer);
    }
    kernel.setSessionSource(&session);
    Participant self;
    kernel.setSelfParticipant(&self);

    std::vector<int16_t> input(frames * 2), output(frames * 2), arriving(frames, 1000);
    for (int i = 0; i < frames * 2; ++i)
        input[size_t(i)] = int16_t(8000 * ((i / 2) % 64 < 32 ? 1 : -1));
    std::vector<double> times;
    times.reserve(1 << 20);

    const long long before = allocations.load();
    long long blocks = 0;
    for (auto _ : state) {
        for (Participant* peer : session.peers)
            peer->receiveBuffer()->write(arriving.data(), frames * 2);
        const auto start = std::chrono::steady_clock::now();
        kernel.processSession(output.data(), input.data(), frames, 2);
        const auto end = std::chrono::steady_clock::now();
        if (times.size() < times.capacity())
            times.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        ++blocks;
        benchmark::DoNotOptimize(output.data());
    }
    const long long allocated = allocations.load() - before;

    std::sort(times.begin(), times.end());
    const double median = times.empty() ? 0 : times[times.size() / 2];
    const double p99 = times.empty() ? 0 : times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["median_us"] = median / 1000.0;
    state.counters["p99_us"] = p99 / 1000.0;
    state.counters["p99_deadline_pct"] = 100.0 * p99 / deadlineNs;
    state.counters["allocs_per_block"] = blocks ? double(allocated) / double(blocks) : 0.0;
    qDeleteAll(session.peers);
}
} // namespace

// Counts every heap allocation of the process, to show that a block makes none.
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

BENCHMARK(sessionBlock)
    ->ArgsProduct({{0, 1, 2, 4, 8, 16}, {48000, 44100}})
    ->ArgNames({"peers", "rate"})
    ->Unit(benchmark::kMicrosecond);
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the kernel's timer wants one
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
