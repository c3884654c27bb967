/*
 * Logs the calls made on a video surface as timestamped events in the order they arrive, for
 * count() and last() to search. Each event is appended before the base class acts or a signal goes
 * out, so a slot on presented() or stopped() already finds it.
 */
#include "support/RecordingVideoSurface.h"

RecordingVideoSurface::RecordingVideoSurface(QObject* parent)
    : QAbstractVideoSurface(parent)
{
    clock.start();
}

QList<QVideoFrame::PixelFormat> RecordingVideoSurface::supportedPixelFormats(
    QAbstractVideoBuffer::HandleType) const
{
    QList<QVideoFrame::PixelFormat> all;
    for (int format = QVideoFrame::Format_ARGB32; format < QVideoFrame::NPixelFormats; ++format)
        all.append(QVideoFrame::PixelFormat(format));
    return all;
}

bool RecordingVideoSurface::start(const QVideoSurfaceFormat& format)
{
    events.append({Event::Start, clock.elapsed(), format, QVideoFrame()});
    return QAbstractVideoSurface::start(format);
}

void RecordingVideoSurface::stop()
{
    events.append({Event::Stop, clock.elapsed(), QVideoSurfaceFormat(), QVideoFrame()});
    QAbstractVideoSurface::stop();
    Q_EMIT stopped();
}

bool RecordingVideoSurface::present(const QVideoFrame& frame)
{
    // QVideoFrame is explicitly shared, so the log refers to the presented frame's buffer and
    // holds no copy of the pixels.
    events.append({Event::Present, clock.elapsed(), QVideoSurfaceFormat(), frame});
    Q_EMIT presented();
    return true;
}

int RecordingVideoSurface::count(Event::Kind kind) const
{
    int n = 0;
    for (const Event& event : events)
        n += event.kind == kind ? 1 : 0;
    return n;
}

// The pointer leads into events, so use it before another call on the surface changes the list.
const RecordingVideoSurface::Event* RecordingVideoSurface::last(Event::Kind kind) const
{
    for (int i = events.size() - 1; i >= 0; --i) {
        if (events.at(i).kind == kind)
            return &events.at(i);
    }
    return nullptr;
}
