#pragma once

#include <atomic>
#include <cstdint>

// Fixed-capacity byte FIFO for one writer thread and one reader thread. Writes
// copy as much as fits, reads as much as is stored; nothing is allocated after
// construction and no lock is taken, so it can be used from the audio callback.
// The free count is the only value both sides change: each side copies first
// and publishes the new count afterwards.
class RingBuffer
{
public:
    explicit RingBuffer(int capacity);
    ~RingBuffer();

    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    int write(const void* source, int count);
    int read(void* destination, int count);
    int available() const;
    int freeSpace() const;
    // Only while neither side uses the ring.
    bool clear();

private:
    uint8_t* storage;
    int32_t capacity;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    std::atomic<int32_t> freeCount;
};
