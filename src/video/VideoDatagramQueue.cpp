/*
 * Keeps the datagrams in a ring: first is the oldest record, used counts those waiting, and the
 * next free slot lies used places after first, wrapping at the end.
 */
#include "video/VideoDatagramQueue.h"

#include "video/VideoDatagram.h"

#include <cstring>

// At least one record, since the ring's positions are taken modulo recordCount.
VideoDatagramQueue::VideoDatagramQueue(int capacity)
    : recordCount(qMax(capacity, 1))
    , records(new char[size_t(recordCount) * VideoDatagram::size])
{
}

bool VideoDatagramQueue::push(const char* data, int length)
{
    if (!data || length != VideoDatagram::size)
        return false;
    QMutexLocker locker(&mutex);
    if (used == recordCount) {
        // Dropping the oldest frees the slot written next: with 4 records and first at 1, first
        // becomes 2, used 3 and the slot (2 + 3) % 4 = 1.
        first = (first + 1) % recordCount;
        --used;
    }
    const int slot = (first + used) % recordCount;
    std::memcpy(records.get() + size_t(slot) * VideoDatagram::size, data, VideoDatagram::size);
    ++used;
    return true;
}

bool VideoDatagramQueue::take(char* out)
{
    QMutexLocker locker(&mutex);
    if (used == 0)
        return false;
    std::memcpy(out, records.get() + size_t(first) * VideoDatagram::size, VideoDatagram::size);
    first = (first + 1) % recordCount;
    --used;
    return true;
}

bool VideoDatagramQueue::isEmpty() const
{
    QMutexLocker locker(&mutex);
    return used == 0;
}

int VideoDatagramQueue::count() const
{
    QMutexLocker locker(&mutex);
    return used;
}
