#pragma once

#include "video/CameraCatalog.h"
#include "video/CameraDevice.h"

#include <QObject>
#include <QSettings>
#include <QStringList>
#include <memory>

class VideoProvider;

// Keeps the list of cameras for the interface, remembers the selected one (by
// description, in the settings store), says whether cameras may be used, makes the
// camera object for a name and runs the camera preview of the video settings
// through a provider of its own that never sends its frames. GUI thread only.
class CameraManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList cameras READ cameras NOTIFY camerasChanged)
    Q_PROPERTY(
        QString selectedCamera READ selectedCamera WRITE setSelectedCamera NOTIFY selectedCameraChanged)
    Q_PROPERTY(bool isCameraUsageAllowed READ isCameraUsageAllowed WRITE setIsCameraUsageAllowed NOTIFY
            isCameraUsageAllowedChanged)
    Q_PROPERTY(VideoProvider* previewProvider READ previewProvider CONSTANT)

public:
    static constexpr int refreshIntervalMs = 3000;
    static const QString noCamera; // "No camera selected", first in the list

    // Without a catalog, the cameras that the platform finds.
    explicit CameraManager(QObject* parent = nullptr, std::unique_ptr<CameraCatalog> catalog = nullptr);
    ~CameraManager() override;

    // Replaces where the cameras come from (tests and the headless client).
    void setCatalog(std::unique_ptr<CameraCatalog> catalog);

    QStringList cameras() const { return cameraList; }
    // Read from the settings store at every call.
    QString selectedCamera();
    // Stored at once; announced only when the name changes.
    void setSelectedCamera(const QString& camera);
    bool isCameraUsageAllowed() const { return usageAllowed; }
    void setIsCameraUsageAllowed(bool allowed);
    VideoProvider* previewProvider() const { return preview; }

    // A new camera object, without parent, for the last available camera whose
    // description equals name; null when none does. The caller owns it.
    CameraDevice* cameraForName(const QString& name) const;

public Q_SLOTS:
    void requestCameraUsagePermission();
    void startPreview();
    void stopPreview();
    void restartPreview();
    void refreshCameras();

Q_SIGNALS:
    void camerasChanged();
    void selectedCameraChanged(const QString& camera);
    void isCameraUsageAllowedChanged();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::unique_ptr<CameraCatalog> catalog;
    QSettings settings;
    QString selected;
    QStringList cameraList;
    bool usageAllowed = false;
    VideoProvider* preview;
    // The camera that the preview provider was last handed; released when the
    // next one replaces it.
    std::unique_ptr<CameraDevice> previewCamera;
    int refreshTimer = 0;
};
