#pragma once

#include <atomic>

// Fixed-capacity byte FIFO for the real-time audio path. One thread writes and one
// thread reads, without a lock; available() and freeSpace() may be read from any
// thread. All of the capacity is usable: emptiness and fullness are told by the
// free count alone. Nothing is allocated after construction.
class RingBuffer
{
public:
    explicit RingBuffer(int capacity);
    ~RingBuffer();

    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Copies as much of source as fits; returns the bytes taken (0 to count).
    int write(const void* source, int count);
    // Copies out as much as is stored, up to count; returns the bytes copied.
    int read(void* destination, int count);

    // Drops up to count stored bytes from the front, as read() would take
    // them; returns the bytes dropped. Reader side.
    int discard(int count);

    int available() const;
    int freeSpace() const;
    int capacity() const { return size; }

    // Empties the ring and zeroes its storage. Neither side may use the ring meanwhile.
    bool clear();

private:
    char* storage;
    const int size;
    int readIndex = 0;
    int writeIndex = 0;
    std::atomic<int> freeCount;
};
