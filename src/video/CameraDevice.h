#pragma once

#include <QCamera>
#include <QCameraViewfinderSettings>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVideoFrame>

class QAbstractVideoSurface;

// One camera as a video provider drives it: the platform's camera, or a stand-in.
// A started camera draws its frames into its viewfinder surface on the GUI thread.
class CameraDevice : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The human-readable name that the platform reports.
    virtual QString description() const = 0;
    virtual bool isFrontFacing() const = 0;

    virtual void setViewfinder(QAbstractVideoSurface* surface) = 0;
    // What the camera offers, asked with default viewfinder settings; may load it.
    virtual QList<QSize> supportedResolutions() = 0;
    virtual QList<QVideoFrame::PixelFormat> supportedPixelFormats() = 0;
    virtual QList<QCamera::FrameRateRange> supportedFrameRateRanges() = 0;
    // The settings for the next start; the camera captures for its viewfinder.
    virtual void setViewfinderSettings(const QCameraViewfinderSettings& settings) = 0;
    virtual void start() = 0;
    // Stops and unloads the camera.
    virtual void stop() = 0;
    virtual void unload() = 0;
};
