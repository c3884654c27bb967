// The screen thumbnail painted into an image without a window: the picture
// squeezed to the item, nearest pixel, its integer centre on the item's centre.
#include "ui/VideoScreenItem.h"

#include "support/PaintedImage.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Four quadrants of distinct colours.
QImage screenshot(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::yellow);
    return image;
}

} // namespace

class VideoScreenItemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // 1920x1080 in 300x200: squeezed to 300x200 with its top-left at (1, 1).
    void squeezedAndCentred()
    {
        VideoScreenItem item;
        QSignalSpy changed(&item, &VideoScreenItem::imageChanged);
        item.setSize(QSizeF(300, 200));
        item.setImage(screenshot(1920, 1080));
        QCOMPARE(changed.count(), 1);
        const QImage image = paintedImage(item, 300, 200);
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(0, 100).alpha(), 0);
        QCOMPARE(image.pixelColor(100, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(image.pixelColor(150, 100), QColor(Qt::red)); // 149 + 1: the last red column
        QCOMPARE(image.pixelColor(151, 100), QColor(Qt::green));
        QCOMPARE(image.pixelColor(150, 101), QColor(Qt::blue));
        QCOMPARE(image.pixelColor(299, 199), QColor(Qt::yellow));
    }

    // 301x201: the corner at (0.5, 0.5); resizing paints at the new size.
    void oddSizeAndResize()
    {
        VideoScreenItem item;
        item.setImage(screenshot(64, 64));
        item.setSize(QSizeF(301, 201));
        QImage image = paintedImage(item, 301, 201);
        QVERIFY(image.pixelColor(1, 1) == QColor(Qt::red));
        QVERIFY(image.pixelColor(300, 200).alpha() > 0);

        item.setSize(QSizeF(40, 20));
        image = paintedImage(item, 301, 201);
        QCOMPARE(image.pixelColor(20, 10), QColor(Qt::red));
        QCOMPARE(image.pixelColor(21, 11), QColor(Qt::yellow));
        QCOMPARE(image.pixelColor(45, 10).alpha(), 0);
    }

    void nullImageOrSizePaintsNothing_data()
    {
        QTest::addColumn<bool>("withImage");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::newRow("null image") << false << 100.0 << 100.0;
        QTest::newRow("zero size") << true << 0.0 << 0.0;
        QTest::newRow("negative") << true << -10.0 << 50.0;
        QTest::newRow("no number") << true << qQNaN() << 50.0;
    }

    void nullImageOrSizePaintsNothing()
    {
        QFETCH(bool, withImage);
        QFETCH(double, width);
        QFETCH(double, height);
        VideoScreenItem item;
        if (withImage)
            item.setImage(screenshot(32, 32));
        item.setSize(QSizeF(width, height));
        const QImage image = paintedImage(item, 50, 50);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x)
                QCOMPARE(image.pixelColor(x, y).alpha(), 0);
    }

    // An item far larger than any screen: the painter scales as it draws and
    // no copy of that size is made.
    void hugeItem()
    {
        VideoScreenItem item;
        item.setImage(screenshot(32, 32));
        item.setSize(QSizeF(1e7, 1e7));
        const QImage image = paintedImage(item, 50, 50);
        QCOMPARE(image.pixelColor(10, 10), QColor(Qt::red));
    }
};

QTEST_MAIN(VideoScreenItemTest)
#include "VideoScreenItemTest.moc"
