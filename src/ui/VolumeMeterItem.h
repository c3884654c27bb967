#pragma once

#include "audio/LevelMeter.h"

#include <QQuickPaintedItem>
#include <memory>

class VolumeLevels;

// A live level meter: one bar for a mono signal or two half-size bars for a
// stereo one, on a 70 dB scale in three colour zones ("#00dcb4" up to -6 dB,
// yellow up to -3 dB, red above). The QML meters hand the item to the native
// side (a participant's volumeMeter, the kernel's dialog meter), and the audio
// callback feeds its levels for every block.
//
// The levels live apart from the item (levelMeter()): the item may be
// destroyed on the GUI thread while a block feeds them, and whoever feeds them
// keeps them until no block can any more. A 30 ms coarse timer repaints the
// item when a level changed.
class VolumeMeterItem : public QQuickPaintedItem, public LevelMeterSource
{
    Q_OBJECT
    Q_PROPERTY(Orientation orientation READ orientation WRITE setOrientation NOTIFY orientationChanged)

public:
    // Any int is a value (from QML too); one other than these paints only black.
    enum Orientation : int { Horizontal = 0, Vertical = 1 };
    Q_ENUM(Orientation)

    static constexpr int repaintIntervalMs = 30;
    static constexpr float floorDb = -70.0f;

    explicit VolumeMeterItem(QQuickItem* parent = nullptr);
    ~VolumeMeterItem() override;

    Orientation orientation() const { return orientationValue; }
    void setOrientation(Orientation value);

    // Audio thread: what the callback does with the item's levels.
    void process(const int16_t* samples, int frames, int channels);
    std::shared_ptr<LevelMeter> levelMeter() const override;
    VolumeLevels& levels() const { return *levelValues; }

    // The envelopes in dB as the last paint drew them.
    float dbLeft() const { return dbLeftValue; }
    float dbRight() const { return dbRightValue; }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void orientationChanged();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void paintBar(QPainter* painter, float db, int origin, int size, double w, double h);

    Orientation orientationValue = Horizontal;
    float dbLeftValue = floorDb;
    float dbRightValue = floorDb;
    std::shared_ptr<VolumeLevels> levelValues;
    int timerId = 0;
};
