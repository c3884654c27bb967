/*
 * Asks Qt Multimedia for the cameras at every call, so an index is a position in the list of that
 * moment.
 */
#include "video/SystemCameraCatalog.h"

#include "video/QtCameraDevice.h"

#include <QCameraInfo>

QStringList SystemCameraCatalog::descriptions() const
{
    QStringList names;
    const QList<QCameraInfo> cameras = QCameraInfo::availableCameras();
    for (const QCameraInfo& camera : cameras)
        names.append(camera.description());
    return names;
}

CameraDevice* SystemCameraCatalog::create(int index) const
{
    const QList<QCameraInfo> cameras = QCameraInfo::availableCameras();
    // The list may have become shorter since the index was taken.
    if (index < 0 || index >= cameras.size())
        return nullptr;
    return new QtCameraDevice(cameras.at(index));
}
