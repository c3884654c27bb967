/*
 * Holds one screen's picture and size; both setters signal even when the value is unchanged.
 */
#include "video/VideoScreen.h"

VideoScreen::VideoScreen(QObject* parent)
    : QObject(parent)
{
}

void VideoScreen::setScreenshot(const QImage& screenshot)
{
    picture = screenshot;
    Q_EMIT screenshotChanged();
}

void VideoScreen::setSize(const QSize& size)
{
    screenSize = size;
    Q_EMIT sizeChanged();
}
