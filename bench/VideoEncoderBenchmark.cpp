// Cost of coding one 640x480 frame of the session's video, as JPEG (quality 30)
// and as H.264 (preset "medium", tune "zerolatency", 1 Mb/s), each way: encoding
// an RGB32 frame as a screen share gives it, and decoding the picture back into
// an RGB32 image as a receiver does. The frames move (a scrolling pattern with
// shapes), so that H.264 codes real differences. Reports the time per frame and
// the bytes per coded picture.
#include "video/VideoEncoder.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QVideoFrame>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

constexpr int width = 640;
constexpr int height = 480;
constexpr int sequence = 60; // five groups of pictures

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

std::vector<QVideoFrame> frames()
{
    std::vector<QVideoFrame> list;
    for (int i = 0; i < sequence; ++i)
        list.push_back(movingFrame(i));
    return list;
}

void encode(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const std::vector<QVideoFrame> input = frames();
    VideoEncoder encoder;
    size_t next = 0;
    qint64 bytes = 0, pictures = 0;
    for (auto _ : state) {
        const QByteArray picture = encoder.encode(input[next], kind);
        next = (next + 1) % input.size();
        bytes += picture.size();
        ++pictures;
        benchmark::DoNotOptimize(picture.constData());
    }
    state.counters["bytes_per_picture"] = pictures ? double(bytes) / double(pictures) : 0.0;
}

void decode(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const std::vector<QVideoFrame> input = frames();
    std::vector<QByteArray> pictures;
    VideoEncoder encoder;
    for (const QVideoFrame& frame : input)
        pictures.push_back(encoder.encode(frame, kind));
    VideoEncoder decoder;
    size_t next = 0;
    qint64 decoded = 0;
    for (auto _ : state) {
        const QImage image = decoder.decode(pictures[next], kind);
        next = (next + 1) % pictures.size();
        decoded += image.isNull() ? 0 : 1;
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["decoded_share"] = state.iterations() ? double(decoded) / double(state.iterations()) : 0.0;
}

} // namespace

BENCHMARK(encode)
    ->Arg(VideoEncoder::jpeg)
    ->Arg(VideoEncoder::h264)
    ->ArgName("kind")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(decode)
    ->Arg(VideoEncoder::jpeg)
    ->Arg(VideoEncoder::h264)
    ->ArgName("kind")
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the image plug-ins want one
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
