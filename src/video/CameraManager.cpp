/*
 * Polls the catalog on a timer for camera names, keeps the chosen name in the settings store and
 * turns it into a camera object for the preview. A name's position in the catalog's list is the
 * index that creates its camera. The usage flag gates the timer's refresh and the stopping and
 * restarting of the preview, while starting the preview sets it.
 */
#include "video/CameraManager.h"

#include "video/CameraCatalog.h"
#include "video/CameraDevice.h"
#include "video/SystemCameraCatalog.h"
#include "video/VideoProvider.h"

#include <QTimerEvent>

namespace {
const QString selectedKey = QStringLiteral("cameraManager/selectedCamera");
} // namespace

const QString CameraManager::noCamera = QStringLiteral("No camera selected");

// The settings member is declared before selected, so it already exists when selected is read from
// it.
CameraManager::CameraManager(QObject* parent, std::unique_ptr<CameraCatalog> cameras)
    : QObject(parent)
    , catalog(cameras ? std::move(cameras) : std::make_unique<SystemCameraCatalog>())
    , selected(settings.value(selectedKey, QString()).toString())
    , preview(new VideoProvider)
{
    preview->setPreview(true);
    refreshTimer = startTimer(refreshIntervalMs, Qt::CoarseTimer);
}

CameraManager::~CameraManager()
{
    // The provider lets go of the camera before the camera goes.
    delete preview;
    previewCamera.reset();
}

void CameraManager::setCatalog(std::unique_ptr<CameraCatalog> cameras)
{
    if (cameras)
        catalog = std::move(cameras);
}

QString CameraManager::selectedCamera()
{
    selected = settings.value(selectedKey, QString()).toString();
    return selected;
}

void CameraManager::setSelectedCamera(const QString& camera)
{
    // Must come before setValue(): selectedCamera() reads the store, so afterwards the names would
    // be equal and no change would be announced.
    const bool changed = camera != selectedCamera();
    selected = camera;
    settings.setValue(selectedKey, camera);
    settings.sync();
    if (changed)
        Q_EMIT selectedCameraChanged(camera);
}

void CameraManager::setIsCameraUsageAllowed(bool allowed)
{
    usageAllowed = allowed;
    Q_EMIT isCameraUsageAllowedChanged();
}

void CameraManager::requestCameraUsagePermission()
{
    setIsCameraUsageAllowed(true);
}

void CameraManager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != refreshTimer) {
        QObject::timerEvent(event);
        return;
    }
    if (usageAllowed)
        refreshCameras();
}

void CameraManager::refreshCameras()
{
    // The extra first entry shifts the list by one: catalog index 0 is entry 1 here.
    cameraList = QStringList{noCamera} + catalog->descriptions();
    Q_EMIT camerasChanged();
}

CameraDevice* CameraManager::cameraForName(const QString& name) const
{
    const QStringList names = catalog->descriptions();
    // With the names A, B, A, the name A gives index 2.
    const int index = names.lastIndexOf(name);
    if (name.isEmpty() || name == noCamera || index < 0)
        return nullptr;
    return catalog->create(index);
}

void CameraManager::startPreview()
{
    requestCameraUsagePermission();
    if (!usageAllowed)
        return;
    // Null when no camera is selected or its name is gone; the provider is then handed null.
    std::unique_ptr<CameraDevice> camera(cameraForName(selected));
    preview->setSource(VideoProvider::Camera);
    preview->setCamera(camera.get());
    preview->setEnabled(true);
    // The camera handed before is no longer the provider's: release it (which
    // stops it, should it still run).
    previewCamera = std::move(camera);
}

void CameraManager::restartPreview()
{
    if (!usageAllowed)
        return;
    preview->setEnabled(false);
    startPreview();
}

void CameraManager::stopPreview()
{
    if (usageAllowed)
        preview->setEnabled(false);
}
