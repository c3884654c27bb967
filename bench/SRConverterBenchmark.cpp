// Cost of one 128-frame stereo block through the converter: the captured block
// in and the converted block out, at the 48000 Hz stream rate (ratio 1) and for
// a 44100 Hz stream. The deadline of one block is 2.667 ms.
#include "audio/SRConverter.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <vector>

namespace {
constexpr int block = 128;

void convertBlock(benchmark::State& state)
{
    const int streamRate = int(state.range(0));
    SRConverter converter(nullptr, 2, 2);
    converter.setInputRatio(48000.0f / float(streamRate));
    std::vector<int16_t> captured(block * 2);
    for (int i = 0; i < block; ++i)
        captured[size_t(i) * 2] = captured[size_t(i) * 2 + 1] = int16_t(8000 * std::sin(i * 0.05));
    std::vector<int16_t> converted(1024 * 2);
    long long written = 0;
    long long read = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        converter.writeInput(captured.data(), block);
        written += block;
        const long long due = written * 48000 / streamRate - read;
        const int asked = int(std::min<long long>(due, converter.inputFramesAvailable()));
        if (asked > 0) {
            converter.readInput(converted.data(), asked);
            read += asked;
        }
        benchmark::DoNotOptimize(converted.data());
    }
    state.SetItemsProcessed(read);
    const double elapsedNs
        = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double deadlineNs = 1e9 * block / streamRate;
    state.counters["deadline_pct"] = 100.0 * elapsedNs / double(state.iterations()) / deadlineNs;
}
} // namespace

BENCHMARK(convertBlock)->Arg(48000)->Arg(44100)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
