#pragma once

#include "video/CameraDevice.h"

#include <QAbstractVideoSurface>
#include <QPointer>
#include <QTimer>

// A camera without hardware: it offers what it is told to and, once started with
// viewfinder settings, draws grey frames of the chosen size and pixel format into
// its viewfinder surface at the chosen maximum frame rate.
class SyntheticCamera : public CameraDevice
{
    Q_OBJECT

public:
    struct Description
    {
        QString name;
        QList<QSize> resolutions;
        QList<QVideoFrame::PixelFormat> pixelFormats;
        QList<QCamera::FrameRateRange> frameRates;
        bool frontFacing = false;
    };

    explicit SyntheticCamera(const Description& description, QObject* parent = nullptr);
    ~SyntheticCamera() override;

    // Cameras of this kind that exist now.
    static int liveCount();

    QString description() const override { return offered.name; }
    bool isFrontFacing() const override { return offered.frontFacing; }
    void setViewfinder(QAbstractVideoSurface* surface) override { viewfinder = surface; }
    QList<QSize> supportedResolutions() override { return offered.resolutions; }
    QList<QVideoFrame::PixelFormat> supportedPixelFormats() override { return offered.pixelFormats; }
    QList<QCamera::FrameRateRange> supportedFrameRateRanges() override { return offered.frameRates; }
    void setViewfinderSettings(const QCameraViewfinderSettings& value) override { settings = value; }
    void start() override;
    void stop() override;
    void unload() override { frames.stop(); }

    bool isRunning() const { return frames.isActive(); }
    QCameraViewfinderSettings viewfinderSettings() const { return settings; }
    int framesDelivered() const { return delivered; }

private:
    void deliver();

    Description offered;
    QCameraViewfinderSettings settings;
    QPointer<QAbstractVideoSurface> viewfinder;
    QTimer frames;
    int delivered = 0;
};
