/*
 * Passes each call on to a QCamera that is made with the device and owned as its child. Stopping
 * also unloads the camera, so a later start has to load it again.
 */
#include "video/QtCameraDevice.h"

QtCameraDevice::QtCameraDevice(const QCameraInfo& info, QObject* parent)
    : CameraDevice(parent)
    , info(info)
    , camera(new QCamera(info, this))
{
}

QtCameraDevice::~QtCameraDevice()
{
    // Children are deleted only in the QObject destructor, which runs after this body, so camera
    // is still valid here.
    camera->stop();
    camera->unload();
}

void QtCameraDevice::setViewfinder(QAbstractVideoSurface* surface)
{
    camera->setViewfinder(surface);
}

QList<QSize> QtCameraDevice::supportedResolutions()
{
    return camera->supportedViewfinderResolutions();
}

QList<QVideoFrame::PixelFormat> QtCameraDevice::supportedPixelFormats()
{
    return camera->supportedViewfinderPixelFormats();
}

QList<QCamera::FrameRateRange> QtCameraDevice::supportedFrameRateRanges()
{
    return camera->supportedViewfinderFrameRateRanges();
}

void QtCameraDevice::setViewfinderSettings(const QCameraViewfinderSettings& settings)
{
    camera->setViewfinderSettings(settings);
    // Set together with the settings, so that a start captures for the viewfinder alone.
    camera->setCaptureMode(QCamera::CaptureViewfinder);
}

void QtCameraDevice::start()
{
    camera->start();
}

void QtCameraDevice::stop()
{
    camera->stop();
    camera->unload();
}

void QtCameraDevice::unload()
{
    camera->unload();
}
