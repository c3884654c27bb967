#pragma once

#include <QtGlobal>

// The only content of a control datagram: 16 little-endian bytes, the kind (1 ping,
// 2 pong), a reserved word that a pong carries back unchanged, and the pinging
// client's wall clock in milliseconds since the Unix epoch.
class ControlPacket
{
public:
    static constexpr int size = 16;
    static constexpr quint32 ping = 1;
    static constexpr quint32 pong = 2;

    quint32 kind = 0;
    quint32 reserved = 0;
    qint64 sentAtMs = 0;

    static ControlPacket pingAt(qint64 nowMs);

    // Reads the first 16 bytes; false, and nothing read, when fewer arrived.
    static bool read(const char* data, qint64 length, ControlPacket* packet);
    void write(char* out) const;

    // A receiver tests bit 0 first, then bit 1.
    bool isPing() const { return (kind & ping) != 0; }
    bool isPong() const { return !isPing() && (kind & pong) != 0; }

    // The answer to a ping: the same record with kind 2.
    ControlPacket answer() const;
};
