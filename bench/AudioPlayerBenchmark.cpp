// The sound-effect player: the cost of rendering one 128-frame output block
// with no sound and with the seven built-in sounds playing (the deadline of one block is
// 2.667 ms), and the cost of decoding a built-in ringtone (1.95 s of 44100 Hz
// stereo) with its best-quality conversion to 48000 Hz, which a first play
// pays on the GUI thread.
#include "audio/AudioPlayer.h"
#include "recording/AudioFile.h"

#include <QCoreApplication>
#include <QFile>
#include <array>
#include <benchmark/benchmark.h>

namespace {
constexpr int block = 128;

const QString ringtones[] = {"qrc:/sounds/call-sound-1.wav", "qrc:/sounds/call-sound-2.wav",
    "qrc:/sounds/call-sound-3.wav", "qrc:/sounds/call-sound-4.wav", "qrc:/sounds/calling-sound.wav",
    "qrc:/sounds/in-sound.wav", "qrc:/sounds/out-sound.wav"};

void renderBlock(benchmark::State& state)
{
    const int playing = int(state.range(0));
    AudioPlayer player;
    player.setSampleRate(48000);
    for (int k = 0; k < playing; ++k)
        player.play(ringtones[k], 0.8f);
    std::array<int16_t, block * 2> output{};
    for (auto _ : state) {
        player.render(output.data(), block);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(renderBlock)->Arg(0)->Arg(7);

void decodeRingtone(benchmark::State& state)
{
    QFile resource(QStringLiteral(":/sounds/call-sound-1.wav"));
    resource.open(QIODevice::ReadOnly);
    const QByteArray bytes = resource.readAll();
    for (auto _ : state) {
        AudioFile file;
        file.setSampleRate(48000);
        file.load(QStringLiteral(":/sounds/call-sound-1.wav"), bytes);
        benchmark::DoNotOptimize(file.frames());
    }
    state.SetLabel("one 1.95 s stereo ringtone");
}
BENCHMARK(decodeRingtone)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
