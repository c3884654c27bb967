/*
 * Transfers bytes through a circular array, splitting a copy in two where it passes the end. The
 * writing side alone advances writeIndex and the reading side alone advances readIndex, clear()
 * aside; they meet only in freeCount, where each side's release pairs with the other's acquire
 * load.
 */
#include "session/RingBuffer.h"

#include <algorithm>
#include <cstring>

// A negative capacity becomes 0: every transfer then returns before it reaches the modulo by size.
RingBuffer::RingBuffer(int capacity)
    : storage(new char[std::max(capacity, 0)]())
    , size(std::max(capacity, 0))
    , freeCount(std::max(capacity, 0))
{
}

RingBuffer::~RingBuffer()
{
    delete[] storage;
}

int RingBuffer::write(const void* data, int count)
{
    const auto* source = static_cast<const char*>(data);
    if (!source || count <= 0)
        return 0;
    // The reader can only raise this count meanwhile, so an outdated value shortens the write but
    // never overwrites unread bytes.
    const int free = freeCount.load(std::memory_order_acquire);
    if (free == 0)
        return 0;
    const int n = std::min(count, free);
    const int tail = size - writeIndex;
    // With size 8, writeIndex 6 and n 5, tail is 2: two bytes go to 6 and 7, three to 0 to 2, and
    // writeIndex becomes 3.
    if (n > tail) {
        std::memcpy(storage + writeIndex, source, tail);
        std::memcpy(storage, source + tail, n - tail);
    } else {
        std::memcpy(storage + writeIndex, source, n);
    }
    writeIndex = (writeIndex + n) % size;
    // Published only after the copy: the reader never sees half-written bytes.
    freeCount.fetch_sub(n, std::memory_order_release);
    return n;
}

int RingBuffer::read(void* data, int count)
{
    auto* destination = static_cast<char*>(data);
    if (!destination || count <= 0)
        return 0;
    const int stored = size - freeCount.load(std::memory_order_acquire);
    if (stored == 0)
        return 0;
    const int n = std::min(count, stored);
    const int tail = size - readIndex;
    if (n > tail) {
        std::memcpy(destination, storage + readIndex, tail);
        std::memcpy(destination + tail, storage, n - tail);
    } else {
        std::memcpy(destination, storage + readIndex, n);
    }
    readIndex = (readIndex + n) % size;
    // Released only after the copy: the writer never overwrites bytes still being read.
    freeCount.fetch_add(n, std::memory_order_release);
    return n;
}

int RingBuffer::discard(int count)
{
    if (count <= 0)
        return 0;
    // Capped at what is stored, so readIndex cannot pass writeIndex.
    const int n = std::min(count, size - freeCount.load(std::memory_order_acquire));
    if (n == 0)
        return 0;
    readIndex = (readIndex + n) % size;
    freeCount.fetch_add(n, std::memory_order_release);
    return n;
}

int RingBuffer::available() const
{
    return size - freeCount.load(std::memory_order_acquire);
}

int RingBuffer::freeSpace() const
{
    return freeCount.load(std::memory_order_acquire);
}

bool RingBuffer::clear()
{
    std::memset(storage, 0, size);
    // Both indexes are plain ints, so resetting them here would race with a running read or write.
    readIndex = 0;
    writeIndex = 0;
    freeCount.store(size, std::memory_order_release);
    return true;
}
