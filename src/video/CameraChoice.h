#pragma once

#include <QCamera>
#include <QList>
#include <QSize>
#include <QString>
#include <QVideoFrame>

// How a camera's viewfinder settings are chosen from what it offers: the
// resolution nearest 640x480, the preferred pixel format and the frame-rate range
// with the greatest maximum. Pure functions.
class CameraChoice
{
public:
    // Resolutions farther than this from 640x480 are never chosen.
    static constexpr float maxDistance = 1920.0f;

    // The resolution nearest 640x480; of several at one distance the one listed
    // last; -1x-1 when every one lies farther than maxDistance.
    static QSize resolution(const QList<QSize>& supported);
    // The first of YUYV, UYVY, YUV420P and ARGB32 that is offered, else invalid.
    static QVideoFrame::PixelFormat pixelFormat(const QList<QVideoFrame::PixelFormat>& supported);
    // The range with the greatest maximum, the first one of a tie; 0 to 0 without any.
    static QCamera::FrameRateRange frameRateRange(const QList<QCamera::FrameRateRange>& supported);
    // The middle of the range, truncated.
    static int framesPerSecond(const QCamera::FrameRateRange& range);
    // The name that a session announces for a pixel format.
    static QString pixelFormatName(QVideoFrame::PixelFormat format);
};
