/*
 * Makes synthetic cameras from a list of descriptions. descriptions() gives the names in list
 * order, so a position in its result is the index that create() takes.
 */
#include "support/SyntheticCameraCatalog.h"

SyntheticCameraCatalog::SyntheticCameraCatalog(const QList<SyntheticCamera::Description>& cameras)
    : list(cameras)
{
}

QList<SyntheticCamera::Description> SyntheticCameraCatalog::standard()
{
    return {{QStringLiteral("Synthetic Camera"), {QSize(640, 480), QSize(1280, 720)},
                {QVideoFrame::Format_YUYV}, {QCamera::FrameRateRange(15, 30)}, false},
        {QStringLiteral("Synthetic Wide Camera"), {QSize(1280, 720)}, {QVideoFrame::Format_UYVY},
            {QCamera::FrameRateRange(30, 30)}, true}};
}

QStringList SyntheticCameraCatalog::descriptions() const
{
    QStringList names;
    for (const SyntheticCamera::Description& camera : list)
        names.append(camera.name);
    return names;
}

CameraDevice* SyntheticCameraCatalog::create(int index) const
{
    if (index < 0 || index >= list.size())
        return nullptr;
    // The camera gets no parent, so the caller has to delete it or give it one.
    return new SyntheticCamera(list.at(index));
}
