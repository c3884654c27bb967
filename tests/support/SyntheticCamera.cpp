/*
 * Produces plain frames from a timer instead of a device. start() turns the chosen rate into an
 * interval, and each tick runs deliver(), which builds a frame from the settings of that moment
 * and presents it to the viewfinder.
 */
#include "support/SyntheticCamera.h"

#include <QAbstractVideoSurface>
#include <atomic>

namespace {
std::atomic<int> live{0};

int bytesPerLine(QVideoFrame::PixelFormat format, int width)
{
    switch (format) {
    case QVideoFrame::Format_YUYV:
    case QVideoFrame::Format_UYVY:
        return width * 2;
    case QVideoFrame::Format_YUV420P:
        return width;
    default:
        return width * 4;
    }
}

// In YUV420P the two chroma planes add half the luma plane again: 640x480 takes 460800 bytes,
// against 614400 in YUYV.
int frameBytes(QVideoFrame::PixelFormat format, const QSize& size)
{
    const int line = bytesPerLine(format, size.width());
    return format == QVideoFrame::Format_YUV420P ? line * size.height() * 3 / 2 : line * size.height();
}
} // namespace

SyntheticCamera::SyntheticCamera(const Description& description, QObject* parent)
    : CameraDevice(parent)
    , offered(description)
{
    ++live;
    frames.setTimerType(Qt::PreciseTimer);
    connect(&frames, &QTimer::timeout, this, &SyntheticCamera::deliver);
}

SyntheticCamera::~SyntheticCamera()
{
    --live;
}

int SyntheticCamera::liveCount()
{
    return live.load();
}

void SyntheticCamera::start()
{
    // Frames flow only once settings with a size were given (the second start).
    if (!settings.resolution().isValid())
        return;
    // Without a maximum rate 30 is used; the interval is cut to whole milliseconds, here 33.
    const qreal rate = settings.maximumFrameRate() > 0 ? settings.maximumFrameRate() : 30;
    frames.start(static_cast<int>(1000 / rate));
}

void SyntheticCamera::stop()
{
    frames.stop();
}

void SyntheticCamera::deliver()
{
    // The QPointer turns null when the surface is destroyed, so such a tick delivers and counts
    // nothing.
    if (!viewfinder)
        return;
    const QVideoFrame::PixelFormat format = settings.pixelFormat() == QVideoFrame::Format_Invalid
        ? QVideoFrame::Format_ARGB32
        : settings.pixelFormat();
    const QSize size = settings.resolution();
    QVideoFrame frame(frameBytes(format, size), size, bytesPerLine(format, size.width()), format);
    if (frame.map(QAbstractVideoBuffer::WriteOnly)) {
        // 0x80 in every byte is mid grey in YUV as well as in RGB, so one fill serves each format.
        memset(frame.bits(), 0x80, size_t(frame.mappedBytes()));
        frame.unmap();
    }
    ++delivered;
    viewfinder->present(frame);
}
