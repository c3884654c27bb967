/*
 * Keeps the frames in a ring of fixed slots, where head is the index of the oldest frame and count
 * how many are held from there on, wrapping at the end.
 */
#include "video/VideoFrameQueue.h"

#include <QMutexLocker>
#include <algorithm>

VideoFrameQueue::VideoFrameQueue(int capacity)
    : frames(std::max(capacity, 1), empty)
{
}

bool VideoFrameQueue::push(const QVideoFrame& frame, QVideoFrame* dropped)
{
    QMutexLocker locker(&mutex);
    if (count == frames.size()) {
        // The dropped frame leaves through the caller's variable, so that its
        // last reference is not released here.
        if (dropped)
            *dropped = frames[head];
        // In a full ring the oldest slot is also the one after the newest, so overwriting it and
        // moving head on keeps the order, and count stays.
        frames[head] = frame;
        head = (head + 1) % frames.size();
        return true;
    }
    if (dropped)
        *dropped = empty;
    // With 5 slots, head 3 and count 2, the frame goes to slot (3 + 2) % 5 = 0.
    frames[(head + count) % frames.size()] = frame;
    ++count;
    return false;
}

bool VideoFrameQueue::isEmpty() const
{
    QMutexLocker locker(&mutex);
    return count == 0;
}

int VideoFrameQueue::size() const
{
    QMutexLocker locker(&mutex);
    return count;
}

QVideoFrame VideoFrameQueue::take()
{
    QMutexLocker locker(&mutex);
    if (count == 0)
        return empty;
    QVideoFrame frame = frames[head];
    // Without this the slot would hold a reference to the pixels until it was overwritten.
    frames[head] = empty;
    head = (head + 1) % frames.size();
    --count;
    return frame;
}

void VideoFrameQueue::clear()
{
    QMutexLocker locker(&mutex);
    for (QVideoFrame& slot : frames)
        slot = empty;
    head = 0;
    count = 0;
}
