/*
 * Binds the camera interface to one QCamera. The name and the facing are answered from the stored
 * camera info, without the camera being loaded; the other calls go to the QCamera.
 */
#pragma once

#include "video/CameraDevice.h"

#include <QCameraInfo>

// The platform's camera through Qt Multimedia.
class QtCameraDevice : public CameraDevice
{
    Q_OBJECT

public:
    explicit QtCameraDevice(const QCameraInfo& info, QObject* parent = nullptr);
    ~QtCameraDevice() override;

    QString description() const override { return info.description(); }
    // A camera whose position is unspecified counts as not front-facing.
    bool isFrontFacing() const override { return info.position() == QCamera::FrontFace; }
    void setViewfinder(QAbstractVideoSurface* surface) override;
    QList<QSize> supportedResolutions() override;
    QList<QVideoFrame::PixelFormat> supportedPixelFormats() override;
    QList<QCamera::FrameRateRange> supportedFrameRateRanges() override;
    void setViewfinderSettings(const QCameraViewfinderSettings& settings) override;
    void start() override;
    void stop() override;
    void unload() override;

private:
    QCameraInfo info;
    // A child of this object, which deletes it; it needs no delete of its own.
    QCamera* camera;
};
