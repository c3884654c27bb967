#include "ui/VolumeMeterItem.h"

#include "ui/VolumeLevels.h"

#include <QPainter>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>

namespace {
// Far beyond any screen; keeps int() of a size or position in range whatever
// size the item is given.
constexpr double maxExtent = 1 << 30;

double extent(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, maxExtent) : 0.0;
}

float toDb(float level)
{
    if (!(level > 0.0f))
        return VolumeMeterItem::floorDb;
    return std::clamp(20.0f * std::log10(level), VolumeMeterItem::floorDb, 0.0f);
}
} // namespace

VolumeMeterItem::VolumeMeterItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , levelValues(std::make_shared<VolumeLevels>())
{
    setFlag(ItemHasContents, true);
    timerId = startTimer(repaintIntervalMs, Qt::CoarseTimer);
}

VolumeMeterItem::~VolumeMeterItem() = default;

void VolumeMeterItem::setOrientation(Orientation value)
{
    orientationValue = value;
    Q_EMIT orientationChanged();
}

void VolumeMeterItem::process(const int16_t* samples, int frames, int channels)
{
    levelValues->process(samples, frames, channels);
}

std::shared_ptr<LevelMeter> VolumeMeterItem::levelMeter() const
{
    return levelValues;
}

void VolumeMeterItem::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId)
        return QQuickPaintedItem::timerEvent(event);
    if (levelValues->takeDirty())
        update();
}

// One bar from its origin, in three rectangles: red to the level, yellow to
// min(level, -3 dB), the base colour to min(level, -6 dB). A horizontal bar
// fills the row (y, size) from the left edge; a vertical one fills the column
// (x, size) from the bottom edge, its rectangles reaching below the item.
void VolumeMeterItem::paintBar(QPainter* painter, float db, int origin, int size, double w, double h)
{
    static const QColor base(QStringLiteral("#00dcb4"));
    const std::pair<float, QColor> zones[]
        = {{db, QColor(Qt::red)}, {std::min(db, -3.0f), QColor(Qt::yellow)}, {std::min(db, -6.0f), base}};
    size = std::max(size, 0);
    for (const auto& [value, colour] : zones) {
        const double f = (double(value) + 70.0) / 70.0;
        if (orientationValue == Horizontal)
            painter->fillRect(QRect(0, origin, int(f * w), size), colour);
        else
            painter->fillRect(QRect(origin, int(h - f * h), size, int(h)), colour);
    }
}

void VolumeMeterItem::paint(QPainter* painter)
{
    const double w = extent(width());
    const double h = extent(height());
    painter->fillRect(QRect(0, 0, int(w), int(h)), Qt::black);

    const bool mono = levelValues->channels() == 1;
    dbLeftValue = toDb(levelValues->left());
    if (!mono)
        dbRightValue = toDb(levelValues->right());
    if (orientationValue != Horizontal && orientationValue != Vertical)
        return;

    if (mono) {
        paintBar(painter, dbLeftValue, 0, orientationValue == Horizontal ? int(h) : int(w), w, h);
    } else if (orientationValue == Horizontal) {
        paintBar(painter, dbLeftValue, 0, int(h * 0.5), w, h);
        paintBar(painter, dbRightValue, int(h * 0.5 + 1), int(h * 0.5), w, h);
    } else {
        paintBar(painter, dbLeftValue, 0, int(w * 0.5 - 1), w, h);
        paintBar(painter, dbRightValue, int(w * 0.5 + 1), int(w * 0.5 - 1), w, h);
    }
}
