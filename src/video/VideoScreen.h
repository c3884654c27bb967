#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QSize>

// One of the computer's screens for the screen chooser: its picture when the list
// was built and its size in device-independent pixels.
class VideoScreen : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QImage screenshot READ screenshot WRITE setScreenshot NOTIFY screenshotChanged)
    Q_PROPERTY(QSize size READ size WRITE setSize NOTIFY sizeChanged)

public:
    explicit VideoScreen(QObject* parent = nullptr);

    QImage screenshot() const { return picture; }
    void setScreenshot(const QImage& screenshot);
    QSize size() const { return screenSize; }
    void setSize(const QSize& size);

    // The screen it stands for; null once that screen is gone.
    QScreen* screen() const { return qscreen; }
    void setScreen(QScreen* screen) { qscreen = screen; }

Q_SIGNALS:
    void screenshotChanged();
    void sizeChanged();

private:
    QImage picture;
    QSize screenSize{-1, -1};
    QPointer<QScreen> qscreen;
};
