/*
 * Converts control packets to and from their wire bytes field by field, at offsets 0, 4 and 8, so
 * that neither the host's byte order nor struct padding matters.
 */
#include "session/ControlPacket.h"

#include <QtEndian>

ControlPacket ControlPacket::pingAt(qint64 nowMs)
{
    ControlPacket packet;
    packet.kind = ping;
    packet.sentAtMs = nowMs;
    return packet;
}

bool ControlPacket::read(const char* data, qint64 length, ControlPacket* packet)
{
    if (!data || length < size)
        return false;
    packet->kind = qFromLittleEndian<quint32>(data);
    packet->reserved = qFromLittleEndian<quint32>(data + 4);
    packet->sentAtMs = qFromLittleEndian<qint64>(data + 8);
    return true;
}

// out must have room for size bytes.
void ControlPacket::write(char* out) const
{
    qToLittleEndian(kind, out);
    qToLittleEndian(reserved, out + 4);
    qToLittleEndian(sentAtMs, out + 8);
}

// Keeps sentAtMs, so the pinging client can measure the round trip by its own clock alone.
ControlPacket ControlPacket::answer() const
{
    ControlPacket packet = *this;
    packet.kind = pong;
    return packet;
}
