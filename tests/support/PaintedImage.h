#pragma once

#include <QImage>
#include <QPainter>
#include <QQuickPaintedItem>

// What a painted item draws into a transparent image of width × height.
inline QImage paintedImage(QQuickPaintedItem& item, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
    return image;
}
