#include "ui/VideoScreenItem.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
// Keeps int() of the item's size in range, whatever size it is given.
constexpr double maxExtent = 1 << 30;

double extent(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, maxExtent) : 0.0;
}
} // namespace

VideoScreenItem::VideoScreenItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

void VideoScreenItem::setImage(const QImage& image)
{
    picture = image;
    update();
    Q_EMIT imageChanged();
}

// The image scaled to int(width) × int(height), its integer centre on the
// item's centre (so an item 300 wide starts it at x = 1), no coordinate below 0.
// The painter does the nearest-pixel scaling while it draws, so no scaled copy
// of the item's size is made, whatever size the item is given.
void VideoScreenItem::paint(QPainter* painter)
{
    if (picture.isNull())
        return;
    const QRectF bounds = boundingRect();
    const int w = int(extent(bounds.width()));
    const int h = int(extent(bounds.height()));
    if (w <= 0 || h <= 0)
        return;
    const QRect scaled(0, 0, w, h);
    const QPoint centre((scaled.left() + scaled.right()) / 2, (scaled.top() + scaled.bottom()) / 2);
    const double x = std::max(0.0, bounds.x() + bounds.width() / 2 - centre.x());
    const double y = std::max(0.0, bounds.y() + bounds.height() / 2 - centre.y());
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(QRectF(x, y, w, h), picture, QRectF(picture.rect()), Qt::AutoColor);
    painter->restore();
}
