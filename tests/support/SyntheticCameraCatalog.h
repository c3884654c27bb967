#pragma once

#include "support/SyntheticCamera.h"
#include "video/CameraCatalog.h"

// A camera list of stand-ins, in the given order.
class SyntheticCameraCatalog : public CameraCatalog
{
public:
    explicit SyntheticCameraCatalog(const QList<SyntheticCamera::Description>& cameras = {});

    // The cameras of the tests and of `tarvane-headless --cameras synthetic`:
    // "Synthetic Camera" (640x480 and 1280x720, YUYV, 15 to 30 frames a second)
    // and "Synthetic Wide Camera" (1280x720 only, UYVY, 30 frames a second).
    static QList<SyntheticCamera::Description> standard();

    void setCameras(const QList<SyntheticCamera::Description>& cameras) { list = cameras; }

    QStringList descriptions() const override;
    CameraDevice* create(int index) const override;

private:
    QList<SyntheticCamera::Description> list;
};
