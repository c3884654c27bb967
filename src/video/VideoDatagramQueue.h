#pragma once

#include <QMutex>
#include <memory>

// The video datagrams received from one peer, waiting for its video receiver: a
// fixed pool of 1500-byte records, allocated once, so that the audio callback that
// fills it allocates nothing. When the receiver falls behind and the pool is full,
// the oldest datagram gives way to the new one.
//
// One thread pushes and one takes. Each operation holds the queue's own mutex for
// one copy of a record and nothing else; it is a leaf lock, taken after
// participantsMutex and never around another.
class VideoDatagramQueue
{
public:
    explicit VideoDatagramQueue(int capacity);

    VideoDatagramQueue(const VideoDatagramQueue&) = delete;
    VideoDatagramQueue& operator=(const VideoDatagramQueue&) = delete;

    // Copies one datagram in; false, and nothing stored, unless it is exactly one
    // video datagram long.
    bool push(const char* data, int length);
    // Copies the oldest datagram (one video datagram long) into out and removes it;
    // false when none waits.
    bool take(char* out);
    bool isEmpty() const;
    int count() const;
    int capacity() const { return recordCount; }

private:
    const int recordCount;
    std::unique_ptr<char[]> records;
    int first = 0;
    int used = 0;
    mutable QMutex mutex;
};
