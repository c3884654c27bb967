#pragma once

#include <QColor>
#include <QPointer>
#include <QQuickItem>

class AudioFile;

// An audio file as a waveform: one lane for a mono file, two (left above
// right) for a stereo one, each with a centre line in the halved colour, and a
// vertical bar on every second pixel column for one sample taken every
// frames / width frames. Drawn as lines with per-vertex colour, in a node of
// 4 × W + 4 vertices for a width of W pixels (unused vertices stay zero).
//
// The file is read on the render thread while the GUI thread waits, so it must
// not be loaded or cropped during a repaint (loads run on the GUI thread).
class WaveformView : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(AudioFile* file READ file WRITE setFile NOTIFY fileChanged)
    Q_PROPERTY(bool autoRefresh READ autoRefresh WRITE setAutoRefresh NOTIFY autoRefreshChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool showCenterLine READ showCenterLine WRITE setShowCenterLine NOTIFY showCenterLineChanged)

public:
    static constexpr int refreshIntervalMs = 30;
    // The widest the waveform is drawn, in pixel columns: far beyond any
    // screen, and it bounds the vertices of the node whatever width the item
    // is given. Columns past it stay empty.
    static constexpr int maxColumns = 16384;

    explicit WaveformView(QQuickItem* parent = nullptr);

    AudioFile* file() const { return audioFile; }
    void setFile(AudioFile* file);
    bool autoRefresh() const { return autoRefreshValue; }
    void setAutoRefresh(bool value);
    QColor color() const { return lineColor; }
    void setColor(const QColor& color);
    bool showCenterLine() const { return centerLine; }
    void setShowCenterLine(bool value);

    bool refreshing() const { return timerId != -1; }
    // The pixel columns drawn for a width: its integer part, 0 for a width that
    // is no positive number, at most maxColumns.
    static int columnsFor(double width);

Q_SIGNALS:
    void fileChanged();
    void autoRefreshChanged();
    void colorChanged();
    void showCenterLineChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QPointer<AudioFile> audioFile;
    QMetaObject::Connection framesConnection;
    bool centerLine = true;
    int timerId = -1;
    bool autoRefreshValue = false;
    QColor lineColor = Qt::white;
};
