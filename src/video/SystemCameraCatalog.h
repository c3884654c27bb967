#pragma once

#include "video/CameraCatalog.h"

// The cameras that Qt Multimedia finds on this computer.
class SystemCameraCatalog : public CameraCatalog
{
public:
    QStringList descriptions() const override;
    CameraDevice* create(int index) const override;
};
