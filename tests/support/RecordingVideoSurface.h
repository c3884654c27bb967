#pragma once

#include <QAbstractVideoSurface>
#include <QElapsedTimer>
#include <QList>
#include <QVideoSurfaceFormat>

// A display surface that accepts every format and keeps what was done to it:
// each start with its format, each presented frame and each stop, with the time
// since the surface was made.
class RecordingVideoSurface : public QAbstractVideoSurface
{
    Q_OBJECT

public:
    struct Event
    {
        enum Kind { Start, Present, Stop } kind;
        qint64 atMs;
        QVideoSurfaceFormat format; // Start
        QVideoFrame frame; // Present
    };

    explicit RecordingVideoSurface(QObject* parent = nullptr);

    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type = QAbstractVideoBuffer::NoHandle) const override;
    bool start(const QVideoSurfaceFormat& format) override;
    void stop() override;
    bool present(const QVideoFrame& frame) override;

    QList<Event> events;
    int count(Event::Kind kind) const;
    // The last event of that kind, or null.
    const Event* last(Event::Kind kind) const;
    qint64 now() const { return clock.elapsed(); }

Q_SIGNALS:
    void presented();
    void stopped();

private:
    QElapsedTimer clock;
};
