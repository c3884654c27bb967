// A solo video recording as a session makes it: 640x480 camera pictures at 30
// a second from the GUI thread, and the own input from a thread paced like the
// audio callback (128 frames every 2.667 ms at 48000 Hz), for the given number
// of seconds. Reports the audio blocks handed in and dropped, the pictures
// offered and dropped, and the lengths of both tracks in the file (ffprobe).
// Run it on loaded cores (for example under taskset beside busy loops) to see
// whether an encoder that falls behind costs pictures only.
#include "recording/SoloVideoRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoFrame>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr int width = 640;
constexpr int height = 480;
constexpr int fps = 30;
constexpr int rate = 48000;
constexpr int block = 128;

QVideoFrame movingFrame(int index)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x + 4 * index) & 255, (y + 2 * index) & 255, ((x ^ y) + index) & 255);
    }
    QPainter painter(&image);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPoint(100 + 5 * index, 200), 60, 60);
    return QVideoFrame(image);
}

// Seconds of a stream of the file, from its packets' time stamps.
double trackSeconds(const QString& path, const QString& type)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe",
        {"-v", "error", "-select_streams", type == "audio" ? "a:0" : "v:0", "-show_entries",
            "stream=duration", "-of", "json", path});
    if (!ffprobe.waitForFinished(300000))
        return -1;
    const QJsonArray streams
        = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object().value("streams").toArray();
    return streams.isEmpty() ? -1 : streams.first().toObject().value("duration").toString().toDouble();
}

void record(benchmark::State& state)
{
    const int seconds = int(state.range(0));
    std::vector<QVideoFrame> pictures;
    for (int i = 0; i < fps; ++i)
        pictures.push_back(movingFrame(i));
    QTemporaryDir folder;
    for (auto _ : state) {
        SoloVideoRecorder recorder;
        recorder.setFolder([&] { return folder.path(); });
        recorder.setSampleRate(rate);
        recorder.start(QSize(width, height), fps);

        std::atomic<bool> running{true};
        std::atomic<qint64> blocks{0};
        std::thread callback([&] {
            float left[block], right[block];
            double phase = 0;
            auto due = std::chrono::steady_clock::now();
            while (running.load()) {
                for (int i = 0; i < block; ++i) {
                    left[i] = right[i] = float(0.25 * std::sin(phase));
                    phase += 2 * M_PI * 440.0 / rate;
                }
                recorder.writeAudio(left, right, block);
                blocks.fetch_add(1);
                due += std::chrono::microseconds(block * 1000000LL / rate);
                std::this_thread::sleep_until(due);
            }
        });
        int offered = 0;
        QTimer camera;
        camera.setTimerType(Qt::PreciseTimer);
        QObject::connect(
            &camera, &QTimer::timeout, [&] { recorder.encode(pictures[size_t(offered++ % fps)]); });
        camera.start(1000 / fps);
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < seconds * 1000LL)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        camera.stop();
        recorder.stop();
        running.store(false);
        callback.join();

        state.counters["audio_blocks"] = double(blocks.load());
        state.counters["audio_blocks_dropped"] = double(recorder.droppedAudioBlocks());
        state.counters["pictures_offered"] = offered;
        state.counters["pictures_dropped"] = double(recorder.droppedPictures());
        state.counters["audio_s"] = trackSeconds(recorder.filename(), "audio");
        state.counters["video_s"] = trackSeconds(recorder.filename(), "video");
    }
}

} // namespace

BENCHMARK(record)->Arg(10)->Arg(120)->ArgName("seconds")->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
