#pragma once

#include <QStringList>

class CameraDevice;

// The cameras of the computer, in the platform's order. The camera manager asks
// it; tests and the headless client give it stand-in cameras.
class CameraCatalog
{
public:
    virtual ~CameraCatalog() = default;

    // The description of every available camera.
    virtual QStringList descriptions() const = 0;
    // A new camera object, without parent, for the camera at index of the list
    // above; null when there is none there. The caller owns it.
    virtual CameraDevice* create(int index) const = 0;
};
