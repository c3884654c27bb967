/*
 * Draws an audio file as vertical bars in a scene graph node. A new file, the file's framesChanged
 * signal or the refresh timer requests a repaint, and updatePaintNode then builds a fresh node
 * from the current size, colour and file. The vertex buffer is sized from the column count before
 * LineWriter fills it, so that formula and the number of lines drawn per column have to change
 * together.
 */
#include "ui/WaveformView.h"

#include "recording/AudioFile.h"

#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
struct Colour
{
    uchar r, g, b, a;
};

Colour colourOf(const QColor& colour)
{
    return {uchar(colour.red()), uchar(colour.green()), uchar(colour.blue()), uchar(colour.alpha())};
}

// Every component, alpha included, times 0.5, truncated.
Colour halved(const Colour& colour)
{
    return {uchar(colour.r / 2), uchar(colour.g / 2), uchar(colour.b / 2), uchar(colour.a / 2)};
}

// Appends lines to the node's vertices; never past the 4 × W + 4 allocated.
class LineWriter
{
public:
    // Takes the vertex pointer once, so the geometry must already be allocated and must not be
    // reallocated while the writer is in use.
    explicit LineWriter(QSGGeometry* geometry)
        : vertices(geometry->vertexDataAsColoredPoint2D())
        , capacity(geometry->vertexCount())
    {
    }
    void line(float x1, float y1, float x2, float y2, const Colour& c)
    {
        // A line takes two vertices; one that does not fit whole is dropped.
        if (used + 2 > capacity)
            return;
        vertices[used++].set(x1, y1, c.r, c.g, c.b, c.a);
        vertices[used++].set(x2, y2, c.r, c.g, c.b, c.a);
    }

private:
    QSGGeometry::ColoredPoint2D* vertices;
    int capacity;
    int used = 0;
};
} // namespace

WaveformView::WaveformView(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void WaveformView::setFile(AudioFile* file)
{
    // Without this the previous file would go on triggering repaints, and setting the same file
    // twice would connect it twice.
    disconnect(framesConnection);
    audioFile = file;
    if (file)
        framesConnection = connect(file, &AudioFile::framesChanged, this, &QQuickItem::update);
    update();
    Q_EMIT fileChanged();
}

void WaveformView::setAutoRefresh(bool value)
{
    autoRefreshValue = value;
    // An id of -1 means no timer. The test keeps a repeated true from starting a second timer
    // whose predecessor could no longer be killed.
    if (value && timerId == -1) {
        timerId = startTimer(refreshIntervalMs, Qt::CoarseTimer);
    } else if (!value && timerId != -1) {
        killTimer(timerId);
        timerId = -1;
    }
    Q_EMIT autoRefreshChanged();
}

void WaveformView::setColor(const QColor& color)
{
    lineColor = color;
    Q_EMIT colorChanged();
}

void WaveformView::setShowCenterLine(bool value)
{
    centerLine = value;
}

void WaveformView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId)
        return QQuickItem::timerEvent(event);
    update();
}

int WaveformView::columnsFor(double width)
{
    if (!(width > 0)) // also NaN
        return 0;
    // The limit comes before the conversion, so an enormous or infinite width cannot overflow int;
    // 300.7 gives 300.
    return int(std::min(width, double(maxColumns)));
}

QSGNode* WaveformView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    delete old;
    const double itemWidth = width();
    if (!(itemWidth >= 0)) // a negative width leaves 4 × W + 4 below 1: nothing to draw
        return nullptr;
    const int columns = columnsFor(itemWidth);
    const float right = float(itemWidth);
    const float h = float(height());

    auto* node = new QSGGeometryNode;
    // Enough for the stereo case: two centre lines take 4 vertices and each drawn column 4 more. A
    // width of 1 uses all 8, a width of 300 uses 604 of 1204.
    auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 4 * columns + 4);
    // DrawLines covers the whole buffer, written or not; zeroed vertices collapse into transparent
    // lines of no length.
    std::memset(
        geometry->vertexData(), 0, size_t(geometry->vertexCount()) * size_t(geometry->sizeOfVertex()));
    geometry->setDrawingMode(QSGGeometry::DrawLines);
    geometry->setLineWidth(1);
    node->setGeometry(geometry);
    node->setFlag(QSGNode::OwnsGeometry);
    node->setMaterial(new QSGVertexColorMaterial);
    node->setFlag(QSGNode::OwnsMaterial);

    LineWriter lines(geometry);
    const Colour colour = colourOf(lineColor);
    const Colour centre = halved(colour);
    const AudioFile* file = audioFile.data();
    if (!file || file->frames() < 1) {
        if (centerLine)
            lines.line(0, h / 2, right, h / 2, colour);
    } else {
        // Only computed for at least one column, where width >= 1.
        const qint64 step = columns > 0 ? qint64(double(file->frames()) / itemWidth) : 0;
        if (file->channels() == 1) {
            const float m = h / 2;
            lines.line(0, m, right, m, centre);
            for (int x = 0; x < columns; x += 2) {
                float l = 0.0f;
                float r = 0.0f;
                // 48000 frames over a width of 300 give a step of 160, so column 2 reads frame
                // 320. Because the step is rounded down and x stays below the width, the index
                // stays below frames().
                file->sampleAt(x * step, &l, &r);
                lines.line(float(x), m + l * m, float(x), m - l * m, colour);
            }
        } else {
            // Each lane is half the height, centred at q and 3q: a height of 200 puts the centres
            // at 50 and 150.
            const float q = h / 4;
            lines.line(0, q, right, q, centre);
            lines.line(0, 3 * q, right, 3 * q, centre);
            for (int x = 0; x < columns; x += 2) {
                float l = 0.0f;
                float r = 0.0f;
                file->sampleAt(x * step, &l, &r);
                // Beyond ±1 a bar would run into the other lane.
                l = std::clamp(l, -1.0f, 1.0f);
                r = std::clamp(r, -1.0f, 1.0f);
                lines.line(float(x), q + l * q, float(x), q - l * q, colour);
                lines.line(float(x), 3 * q + r * q, float(x), 3 * q - r * q, colour);
            }
        }
    }
    node->markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    return node;
}
