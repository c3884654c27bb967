#pragma once

#include <QImage>
#include <QQuickPaintedItem>

// One still image (a screen's screenshot in the screen chooser) stretched over
// the whole item, ignoring its aspect ratio, nearest pixel, centred on the item.
class VideoScreenItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)

public:
    explicit VideoScreenItem(QQuickItem* parent = nullptr);

    QImage image() const { return picture; }
    void setImage(const QImage& image);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void imageChanged();

private:
    QImage picture;
};
