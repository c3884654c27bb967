#include "session/RingBuffer.h"

#include <algorithm>
#include <cstring>

RingBuffer::RingBuffer(int capacity)
    : storage(new uint8_t[std::max(capacity, 0)]())
    , capacity(std::max(capacity, 0))
    , freeCount(std::max(capacity, 0))
{
}

RingBuffer::~RingBuffer()
{
    delete[] storage;
}

int RingBuffer::write(const void* source, int count)
{
    const int32_t free = freeCount.load(std::memory_order_acquire);
    if (!source || count <= 0 || free == 0)
        return 0;
    const int32_t n = std::min(count, free);
    const auto* bytes = static_cast<const uint8_t*>(source);
    const int32_t tail = capacity - writeIndex;
    if (n > tail) {
        std::memcpy(storage + writeIndex, bytes, tail);
        std::memcpy(storage, bytes + tail, n - tail);
    } else {
        std::memcpy(storage + writeIndex, bytes, n);
    }
    writeIndex = (writeIndex + n) % capacity;
    freeCount.fetch_sub(n, std::memory_order_release);
    return n;
}

int RingBuffer::read(void* destination, int count)
{
    const int32_t stored = capacity - freeCount.load(std::memory_order_acquire);
    if (!destination || count <= 0 || stored == 0)
        return 0;
    const int32_t n = std::min(count, stored);
    auto* bytes = static_cast<uint8_t*>(destination);
    const int32_t tail = capacity - readIndex;
    if (n > tail) {
        std::memcpy(bytes, storage + readIndex, tail);
        std::memcpy(bytes + tail, storage, n - tail);
    } else {
        std::memcpy(bytes, storage + readIndex, n);
    }
    readIndex = (readIndex + n) % capacity;
    freeCount.fetch_add(n, std::memory_order_release);
    return n;
}

int RingBuffer::available() const
{
    return capacity - freeCount.load(std::memory_order_acquire);
}

int RingBuffer::freeSpace() const
{
    return freeCount.load(std::memory_order_acquire);
}

bool RingBuffer::clear()
{
    std::memset(storage, 0, capacity);
    readIndex = 0;
    writeIndex = 0;
    freeCount.store(capacity, std::memory_order_release);
    return true;
}
