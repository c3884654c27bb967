/*
 * Keeps the newest samples in a ring and draws them through the Qt Quick scene graph. addSamples
 * writes at head, the timer asks for repaints, and updatePaintNode turns the ring into vertices on
 * the render thread. The ring, head, count and capacity describe one state and change together
 * under the mutex; the oldest sample lies count places before head.
 */
#include "ui/SignalAnalyserItem.h"

#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>

SignalAnalyserItem::SignalAnalyserItem(QQuickItem* parent)
    : QQuickItem(parent)
    , ring(size_t(defaultBufferSize))
{
    setFlag(ItemHasContents, true);
    startRepaintTimer();
}

SignalAnalyserItem::~SignalAnalyserItem()
{
    // The recording manager stops feeding the ring before it goes.
    aboutToGo();
}

void SignalAnalyserItem::startRepaintTimer()
{
    // Stops the running timer first, so a new period replaces the old one instead of adding a
    // second timer; 0 means none has started yet.
    if (timerId)
        killTimer(timerId);
    // A period under one millisecond would spin the GUI thread.
    timerId = startTimer(std::max(int(period), 1), Qt::CoarseTimer);
}

void SignalAnalyserItem::setColor(const QColor& color)
{
    lineColor = color;
    update();
    Q_EMIT colorChanged();
}

void SignalAnalyserItem::setBufferSize(int size)
{
    size = std::clamp(size, 0, maxBufferSize);
    // Allocated and released outside the mutex: the audio thread waits for a
    // copy at most, never for the allocator.
    std::vector<int16_t> resized(static_cast<size_t>(size));
    {
        QMutexLocker lock(&mutex);
        // With a capacity of 0 count is 0 too, so the loop and its modulo by zero do not run.
        const int kept = std::min(count, size);
        for (int i = 0; i < kept; ++i)
            resized[size_t(i)] = ring[size_t((head - kept + i + capacity) % capacity)];
        ring.swap(resized);
        capacity = size;
        count = kept;
        // The kept samples now start at index 0. Going from 8 full entries with head 2 to a size
        // of 4 copies old indices 6, 7, 0, 1, and head wraps to 0.
        head = size > 0 ? kept % size : 0;
    }
    Q_EMIT bufferSizeChanged();
}

void SignalAnalyserItem::setUpdatePeriod(float milliseconds)
{
    // NaN would pass through the clamp and make the later conversion to int undefined, so any
    // value that is not finite becomes 30.
    period = std::isfinite(milliseconds) ? std::clamp(milliseconds, 0.0f, 3600000.0f) : 30.0f;
    startRepaintTimer();
    update();
    Q_EMIT updatePeriodChanged();
}

void SignalAnalyserItem::addSamples(const int16_t* input, const int16_t* output, int frames)
{
    if (!input || !output || frames <= 0)
        return;
    QMutexLocker lock(&mutex);
    if (capacity == 0)
        return;
    // Only the newest capacity frames can stay.
    const int first = std::max(0, frames - capacity);
    for (int i = first; i < frames; ++i) {
        const int32_t in = (int32_t(input[2 * i]) + input[2 * i + 1]) / 2;
        const int32_t out = (int32_t(output[2 * i]) + output[2 * i + 1]) / 2;
        // Goes through unsigned so that the sum wraps at 16 bits: 20000 + 20000 = 40000 is stored
        // as -25536.
        ring[size_t(head)] = static_cast<int16_t>(static_cast<uint16_t>(uint32_t(in + out) & 0xFFFFu));
        head = (head + 1) % capacity;
    }
    count = std::min(count + (frames - first), capacity);
}

void SignalAnalyserItem::clear()
{
    {
        QMutexLocker lock(&mutex);
        // The old samples stay in the ring, but a count of 0 puts them out of reach.
        count = 0;
        head = 0;
    }
    update();
}

std::vector<int16_t> SignalAnalyserItem::samples() const
{
    QMutexLocker lock(&mutex);
    std::vector<int16_t> shown(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        shown[size_t(i)] = ring[size_t((head - count + i + capacity) % capacity)];
    return shown;
}

void SignalAnalyserItem::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId)
        return QQuickItem::timerEvent(event);
    update();
}

// One line strip of the samples, oldest at the left: x = i × (W / n), y = H / 2
// + sample / 32767 × H clamped to the item, so positive samples go down and
// half of full scale already reaches the edge.
QSGNode* SignalAnalyserItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    // Returning old keeps the last picture, or none if no node exists yet; the next timer tick
    // asks again.
    if (!mutex.tryLock())
        return old;
    const int n = count;
    auto* node = static_cast<QSGGeometryNode*>(old);
    QSGGeometry* geometry = nullptr;
    if (node) {
        static_cast<QSGFlatColorMaterial*>(node->material())->setColor(lineColor);
        geometry = node->geometry();
        // The vertex pointer is fetched after this call, as allocate may replace the buffer.
        geometry->allocate(n);
    } else {
        node = new QSGGeometryNode;
        geometry = new QSGGeometry(QSGGeometry::defaultAttributes_Point2D(), n);
        geometry->setLineWidth(1);
        geometry->setDrawingMode(QSGGeometry::DrawLineStrip);
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        auto* material = new QSGFlatColorMaterial;
        material->setColor(lineColor);
        node->setMaterial(material);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    const float w = float(width());
    const float h = float(height());
    // The last point lands one step short of the right edge: 4 samples over a width of 100 sit at
    // 0, 25, 50 and 75.
    const float dx = n > 0 ? w / float(n) : 0.0f;
    QSGGeometry::Point2D* vertices = geometry->vertexDataAsPoint2D();
    float x = 0.0f;
    for (int i = 0; i < n; ++i) {
        const int16_t sample = ring[size_t((head - n + i + capacity) % capacity)];
        const float y = h / 2 + float(sample) / 32767.0f * h;
        // The inner max keeps the clamp's upper bound from falling below its lower one when the
        // height is negative.
        vertices[i].set(x, std::clamp(y, 0.0f, std::max(h, 0.0f)));
        x += dx;
    }
    mutex.unlock();
    node->markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    return node;
}
