#pragma once

#include <QSize>
#include <QVideoFrame>

// What a video provider needs of the recorder of its camera pictures. The provider
// calls it on the GUI thread; an implementation that works on a thread of its own
// queues the calls there in order and returns from stop() once the last frame is
// written.
class VideoRecording
{
public:
    virtual ~VideoRecording() = default;

    // Begins a recording of pictures of size at fps frames a second; the provider
    // calls it only with a valid size and a rate above 0.
    virtual void start(const QSize& size, int fps) = 0;
    virtual void encode(const QVideoFrame& frame) = 0;
    virtual void stop() = 0;
    // The audio callback's own input for the recording: frames float samples per
    // channel. Called while the provider records; must not lock or allocate.
    virtual void writeAudio(const float* left, const float* right, int frames)
    {
        Q_UNUSED(left);
        Q_UNUSED(right);
        Q_UNUSED(frames);
    }
};
