/*
 * Picks camera settings from the lists a camera supports: the size nearest to 640 × 480, the first
 * match in a fixed order of pixel formats, and the range with the highest top frame rate. No state
 * is kept, and an empty list yields QSize(-1, -1), Format_Invalid or the range 0 to 0.
 */
#include "video/CameraChoice.h"

#include <cmath>
#include <map>

QSize CameraChoice::resolution(const QList<QSize>& supported)
{
    std::map<float, QSize> byDistance;
    float nearest = maxDistance;
    for (const QSize& size : supported) {
        // 800 × 600 is 200 away (160 and 120), 320 × 240 is 400 away, so the larger one wins.
        const auto dx = static_cast<float>(640 - size.width());
        const auto dy = static_cast<float>(480 - size.height());
        const float distance = std::sqrt(dx * dx + dy * dy);
        byDistance[distance] = size; // a later one at the same distance wins
        nearest = std::min(nearest, distance);
    }
    // The exact float lookup works because nearest is a copy of a key, unless no size came closer
    // than maxDistance; then nothing is normally found.
    const auto chosen = byDistance.find(nearest);
    return chosen == byDistance.end() ? QSize(-1, -1) : chosen->second;
}

QVideoFrame::PixelFormat CameraChoice::pixelFormat(const QList<QVideoFrame::PixelFormat>& supported)
{
    for (QVideoFrame::PixelFormat preferred : {QVideoFrame::Format_YUYV, QVideoFrame::Format_UYVY,
             QVideoFrame::Format_YUV420P, QVideoFrame::Format_ARGB32}) {
        if (supported.contains(preferred))
            return preferred;
    }
    return QVideoFrame::Format_Invalid;
}

QCamera::FrameRateRange CameraChoice::frameRateRange(const QList<QCamera::FrameRateRange>& supported)
{
    QCamera::FrameRateRange chosen(0, 0);
    bool found = false;
    for (const QCamera::FrameRateRange& range : supported) {
        // The strict comparison keeps the first of equal ranges.
        if (!found || range.maximumFrameRate > chosen.maximumFrameRate) {
            chosen = range;
            found = true;
        }
    }
    return chosen;
}

int CameraChoice::framesPerSecond(const QCamera::FrameRateRange& range)
{
    // The middle of the range, truncated: 15 to 30 gives 22.
    return static_cast<int>((range.maximumFrameRate - range.minimumFrameRate) * 0.5 + range.minimumFrameRate);
}

QString CameraChoice::pixelFormatName(QVideoFrame::PixelFormat format)
{
    switch (format) {
    case QVideoFrame::Format_YUV444:
        return QStringLiteral("YUV444");
    case QVideoFrame::Format_YUV420P:
        return QStringLiteral("YUV420P");
    case QVideoFrame::Format_UYVY:
        return QStringLiteral("UYUV");
    case QVideoFrame::Format_YUYV:
        return QStringLiteral("YUYV");
    case QVideoFrame::Format_Jpeg:
        return QStringLiteral("Jpeg");
    default:
        return QStringLiteral("Not supported");
    }
}
