#pragma once

#include "recording/SignalAnalyser.h"

#include <QColor>
#include <QMutex>
#include <QQuickItem>
#include <cstdint>
#include <vector>

// A running oscilloscope line of what is recorded: the last bufferSize samples
// of the mono mix of the own input and the session as played, one line strip
// across the item. The recording manager feeds it from the audio callback while
// a recording runs and empties it when the recording stops.
//
// addSamples (audio thread) and clear (GUI thread) take the mutex; the render
// thread only tries it and keeps the previous picture when it is busy. The
// samples sit in a ring allocated on the GUI thread, so the audio thread never
// allocates; it holds the mutex for one copy of at most bufferSize samples.
class SignalAnalyserItem : public QQuickItem, public SignalAnalyser
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int bufferSize READ bufferSize WRITE setBufferSize NOTIFY bufferSizeChanged)
    Q_PROPERTY(float updatePeriod READ updatePeriod WRITE setUpdatePeriod NOTIFY updatePeriodChanged)

public:
    static constexpr int defaultBufferSize = 1024;
    // The most samples kept (over five seconds at 48000 Hz): bounds what a
    // bufferSize from outside allocates, here and in the scene graph.
    static constexpr int maxBufferSize = 1 << 18;

    explicit SignalAnalyserItem(QQuickItem* parent = nullptr);
    ~SignalAnalyserItem() override;

    QColor color() const { return lineColor; }
    void setColor(const QColor& color);
    int bufferSize() const { return capacity; }
    // Cut to 0 … maxBufferSize; the newest samples that fit stay.
    void setBufferSize(int size);
    float updatePeriod() const { return float(int(period)); }
    void setUpdatePeriod(float milliseconds);

    // Audio thread: per frame, (inL + inR) / 2 + (outL + outR) / 2, each pair
    // halved toward zero, stored as int16 (wrapping, not clipping).
    void addSamples(const int16_t* input, const int16_t* output, int frames) override;
    // GUI thread: empties the line.
    void clear() override;

    // The samples shown, oldest first (a copy, under the mutex).
    std::vector<int16_t> samples() const;

Q_SIGNALS:
    void colorChanged();
    void bufferSizeChanged();
    void updatePeriodChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void startRepaintTimer();

    mutable QMutex mutex;
    std::vector<int16_t> ring; // capacity entries; the oldest at head when full
    int head = 0; // where the next sample goes
    int count = 0;
    int capacity = defaultBufferSize;
    QColor lineColor = Qt::white;
    int timerId = 0;
    float period = 30.0f;
};
