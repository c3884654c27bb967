/*
 * Measures a ring's throughput in bytes per second, first with one thread writing and reading back
 * each block, then with two threads streaming against each other.
 */
#include "session/RingBuffer.h"

#include <benchmark/benchmark.h>
#include <thread>
#include <vector>

// One audio datagram (128 stereo 16-bit frames) in and out of a participant ring.
static void BM_WriteReadBlock(benchmark::State& state)
{
    RingBuffer ring(32768);
    const int block = static_cast<int>(state.range(0));
    std::vector<char> in(block, 1), out(block);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring.write(in.data(), block));
        benchmark::DoNotOptimize(ring.read(out.data(), block));
    }
    state.SetBytesProcessed(state.iterations() * block);
}
// The 512 case is the datagram above: 128 frames * 2 channels * 2 bytes.
BENCHMARK(BM_WriteReadBlock)->Arg(256)->Arg(512)->Arg(4096);

// A writer thread and a reader thread streaming through one ring.
static void BM_TwoThreadStream(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    constexpr long long total = 16ll * 1024 * 1024;
    for (auto _ : state) {
        RingBuffer ring(32768);
        std::thread writer([&] {
            std::vector<char> in(block, 1);
            long long sent = 0;
            // Both loops add up what each call returns, so a zero count just means another try,
            // without sleeping.
            while (sent < total)
                sent += ring.write(in.data(), block);
        });
        std::vector<char> out(block);
        long long received = 0;
        while (received < total)
            received += ring.read(out.data(), block);
        writer.join();
    }
    state.SetBytesProcessed(state.iterations() * total);
}
// Rates use wall-clock time because the default CPU time covers only the main thread, not the
// writer.
BENCHMARK(BM_TwoThreadStream)->Arg(512)->UseRealTime();

BENCHMARK_MAIN();
