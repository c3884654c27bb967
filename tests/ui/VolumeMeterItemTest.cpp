// The level meter without a window: the envelopes that process keeps, the bars
// that paint draws into an image (colour zones at -6 and -3 dB, the mono and
// stereo layouts), the repaint timer, sizes from outside, and levels that stay
// fed while the item that showed them is gone.
#include "ui/VolumeMeterItem.h"

#include "audio/LevelMeterSlot.h"
#include "support/PaintedImage.h"
#include "ui/VolumeLevels.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <thread>
#include <vector>

namespace {
const QColor base(QStringLiteral("#00dcb4"));

float linear(double db)
{
    return float(std::pow(10.0, db / 20.0));
}

} // namespace

class VolumeMeterItemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void envelopeRisesAndFalls()
    {
        VolumeMeterItem item;
        const std::vector<int16_t> loud(128, 32767);
        item.process(loud.data(), 128, 1);
        // One block of full scale: 1 - 0.9995^128.
        QVERIFY(std::fabs(item.levels().left() - (1.0f - std::pow(0.9995f, 128.0f))) < 1e-5f);
        const float peak = item.levels().left();
        const std::vector<int16_t> silence(128, 0);
        item.process(silence.data(), 128, 1);
        QVERIFY(std::fabs(item.levels().left() - peak * std::pow(0.9999f, 128.0f)) < 1e-6f);
        QCOMPARE(item.levels().right(), 0.0f);
        QCOMPARE(item.levels().channels(), 1);

        // Stereo: even samples left, odd samples right; never past full scale.
        VolumeMeterItem stereo;
        std::vector<int16_t> interleaved(2 * 48000);
        for (size_t i = 0; i < interleaved.size(); i += 2)
            interleaved[i] = -32768;
        stereo.process(interleaved.data(), 48000, 2);
        QVERIFY(stereo.levels().left() > 0.99f && stereo.levels().left() <= 1.0001f);
        QCOMPARE(stereo.levels().right(), 0.0f);
    }

    void colourZones_data()
    {
        QTest::addColumn<double>("db");
        QTest::addColumn<QColor>("at127"); // inside the base zone (to -6 dB at 128)
        QTest::addColumn<QColor>("at131"); // inside the yellow zone (to -3 dB at 134)
        QTest::addColumn<QColor>("at133");
        QTest::addColumn<QColor>("at137"); // inside the red zone
        QTest::newRow("full scale") << 0.0 << base << QColor(Qt::yellow) << QColor(Qt::yellow)
                                    << QColor(Qt::red);
        QTest::newRow("-0.5 dB") << -0.5 << base << QColor(Qt::yellow) << QColor(Qt::yellow)
                                 << QColor(Qt::red);
        QTest::newRow("exactly -3 dB: yellow on top, no red")
            << -3.0 << base << QColor(Qt::yellow) << QColor(Qt::yellow) << QColor(Qt::black);
        QTest::newRow("-4 dB") << -4.0 << base << QColor(Qt::yellow) << QColor(Qt::black)
                               << QColor(Qt::black);
        QTest::newRow("exactly -6 dB: no yellow")
            << -6.0 << base << QColor(Qt::black) << QColor(Qt::black) << QColor(Qt::black);
        QTest::newRow("silence") << -200.0 << QColor(Qt::black) << QColor(Qt::black) << QColor(Qt::black)
                                 << QColor(Qt::black);
    }

    // A mono horizontal bar 140 pixels long: 2 pixels per dB.
    void colourZones()
    {
        QFETCH(double, db);
        VolumeMeterItem item;
        item.setSize(QSizeF(140, 10));
        item.process(nullptr, 0, 1);
        item.levels().setLevels(db < -100 ? 0.0f : linear(db), 0.0f);
        const QImage image = paintedImage(item, 140, 10);
        QTEST(image.pixelColor(127, 5), "at127");
        QTEST(image.pixelColor(131, 5), "at131");
        QTEST(image.pixelColor(133, 5), "at133");
        QTEST(image.pixelColor(137, 5), "at137");
        QCOMPARE(image.pixelColor(0, 0), db < -100 ? QColor(Qt::black) : base);
        QCOMPARE(image.pixelColor(0, 9), db < -100 ? QColor(Qt::black) : base);
        QVERIFY(std::fabs(item.dbLeft() - float(std::max(db, -70.0))) < 1e-4f);
    }

    // Before any block the stereo layout shows both levels at -70 dB: black.
    void blackBeforeTheFirstBlock()
    {
        VolumeMeterItem item;
        item.setSize(QSizeF(40, 10));
        const QImage image = paintedImage(item, 40, 10);
        for (int x = 0; x < 40; ++x)
            for (int y = 0; y < 10; ++y)
                QCOMPARE(image.pixelColor(x, y), QColor(Qt::black));
        QCOMPARE(item.dbLeft(), -70.0f);
        QCOMPARE(item.dbRight(), -70.0f);
    }

    // Stereo horizontal: left on rows 0-4, right from row 6; a mono block after
    // stereo ones gives one bar over the whole height at the next paint.
    void stereoHorizontalHalves()
    {
        VolumeMeterItem item;
        item.setSize(QSizeF(140, 10));
        item.process(nullptr, 0, 2);
        item.levels().setLevels(1.0f, linear(-20));
        QImage image = paintedImage(item, 140, 10);
        QCOMPARE(image.pixelColor(137, 2), QColor(Qt::red));
        QCOMPARE(image.pixelColor(137, 5), QColor(Qt::black)); // the row between them
        QCOMPARE(image.pixelColor(99, 7), base);
        QCOMPARE(image.pixelColor(100, 7), QColor(Qt::black)); // -20 dB ends at 100
        QVERIFY(std::fabs(item.dbRight() + 20.0f) < 1e-4f);

        item.process(nullptr, 0, 1);
        image = paintedImage(item, 140, 10);
        QCOMPARE(image.pixelColor(137, 7), QColor(Qt::red));
        QCOMPARE(image.pixelColor(137, 5), QColor(Qt::red));
    }

    // Stereo vertical: columns 0-3 and 6-9 of a 10-pixel-wide meter, bars from
    // the bottom; mono vertical fills the width.
    void verticalBars()
    {
        VolumeMeterItem item;
        QSignalSpy orientation(&item, &VolumeMeterItem::orientationChanged);
        item.setOrientation(VolumeMeterItem::Vertical);
        item.setOrientation(VolumeMeterItem::Vertical);
        QCOMPARE(orientation.count(), 2); // also when unchanged
        item.setSize(QSizeF(10, 140));
        item.process(nullptr, 0, 2);
        item.levels().setLevels(1.0f, linear(-6));
        QImage image = paintedImage(item, 10, 140);
        QCOMPARE(image.pixelColor(2, 3), QColor(Qt::red));
        QCOMPARE(image.pixelColor(2, 8), QColor(Qt::yellow));
        QCOMPARE(image.pixelColor(2, 100), base);
        QCOMPARE(image.pixelColor(4, 100), QColor(Qt::black));
        QCOMPARE(image.pixelColor(5, 100), QColor(Qt::black));
        QCOMPARE(image.pixelColor(7, 11), QColor(Qt::black)); // -6 dB starts at row 12
        QCOMPARE(image.pixelColor(7, 12), base);
        QCOMPARE(image.pixelColor(7, 100), base);

        item.process(nullptr, 0, 1);
        image = paintedImage(item, 10, 140);
        QCOMPARE(image.pixelColor(5, 3), QColor(Qt::red));
        QCOMPARE(image.pixelColor(9, 100), base);
    }

    void unknownOrientationPaintsOnlyBlack()
    {
        VolumeMeterItem item;
        item.setOrientation(VolumeMeterItem::Orientation(7));
        item.setSize(QSizeF(20, 10));
        item.process(nullptr, 0, 1);
        item.levels().setLevels(1.0f, 1.0f);
        const QImage image = paintedImage(item, 20, 10);
        QCOMPARE(image.pixelColor(10, 5), QColor(Qt::black));
    }

    // Sizes far beyond any screen (or no number) paint without overflow.
    void sizesFromOutside_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::newRow("zero") << 0.0 << 0.0;
        QTest::newRow("huge") << 1e12 << 1e12;
        QTest::newRow("negative") << -50.0 << -5.0;
        QTest::newRow("infinite") << qInf() << qInf();
    }

    void sizesFromOutside()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        for (int orientation : {0, 1}) {
            for (int channels : {1, 2}) {
                VolumeMeterItem item;
                item.setOrientation(VolumeMeterItem::Orientation(orientation));
                item.setSize(QSizeF(width, height));
                item.process(nullptr, 0, channels);
                item.levels().setLevels(0.5f, 1.0f);
                paintedImage(item, 16, 16);
            }
        }
    }

    // The timer repaints only after a level changed.
    void repaintTimerFollowsChanges()
    {
        VolumeMeterItem item;
        const std::vector<int16_t> block(256, 1000);
        item.process(block.data(), 128, 2);
        QTRY_VERIFY(!item.levels().takeDirty() && !item.levels().takeDirty()); // the timer took the mark
        item.process(block.data(), 128, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!item.levels().takeDirty(), 1000);
    }

    // The levels outlive the item while a slot feeds them; the slot's owner
    // lets go of them once no block has them.
    void levelsOutliveTheItem()
    {
        LevelMeterSlot slot;
        auto item = std::make_unique<VolumeMeterItem>();
        slot.set(item.get());
        std::weak_ptr<LevelMeter> levels = item->levelMeter();
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            const std::vector<int16_t> block(256, 20000);
            while (!stop.load())
                slot.process(block.data(), 128, 2);
        });
        QTest::qWait(20);
        item.reset();
        QVERIFY(!levels.expired());
        slot.set(nullptr);
        QVERIFY(levels.expired());
        stop = true;
        audio.join();
    }
};

QTEST_MAIN(VolumeMeterItemTest)
#include "VolumeMeterItemTest.moc"
