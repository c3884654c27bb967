#pragma once

#include <QMutex>
#include <QVector>
#include <QVideoFrame>

// A bounded FIFO of video frames shared between two threads, one list operation
// under its own mutex at a time. A full queue drops its oldest frame.
//
// The audio callback moves frames through these queues, so after construction no
// operation allocates: the slots are made once, an empty slot holds a copy of one
// invalid frame made at construction, and an empty queue hands out that frame.
// Releasing the last reference to a frame frees its pixels, which the audio
// callback must not do either: push() can hand the dropped frame back to the
// caller, who then decides on which thread it goes.
class VideoFrameQueue
{
public:
    explicit VideoFrameQueue(int capacity);

    VideoFrameQueue(const VideoFrameQueue&) = delete;
    VideoFrameQueue& operator=(const VideoFrameQueue&) = delete;

    int capacity() const { return frames.size(); }

    // Appends the frame; a full queue first drops its oldest frame. With dropped
    // given, the dropped frame (or an invalid one) is stored there. Whether a
    // frame was dropped.
    bool push(const QVideoFrame& frame, QVideoFrame* dropped = nullptr);
    bool isEmpty() const;
    int size() const;
    // Removes and returns the oldest frame; an invalid frame when empty.
    QVideoFrame take();
    // Empties the queue; with a caller on the GUI thread the frames go there.
    void clear();

    // The invalid frame of this queue: copying it allocates nothing.
    const QVideoFrame& invalidFrame() const { return empty; }

private:
    const QVideoFrame empty;
    QVector<QVideoFrame> frames;
    int head = 0;
    int count = 0;
    mutable QMutex mutex;
};
