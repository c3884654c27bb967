/*
 * Builds the 20-byte STUN Binding Request and decodes the reply to it. The caller draws an id with
 * newTransactionId, puts it into the request and must keep it, because parse accepts a datagram
 * only when it carries the same 12 bytes. Nothing is stored between calls, and the numeric fields
 * pass through big-endian conversions, so the byte order of the host plays no part.
 */
#include "session/StunMessage.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace {

quint16 read16(const char* p)
{
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(p));
}

quint32 read32(const char* p)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(p));
}

// The port is sent XORed with the top half of the cookie: bytes A1 47 give 0xA147 ^ 0x2112 =
// 0x8055, port 32853. It is written before the family is checked, so after a false return it may
// hold a meaningless value.
bool decodeXorMappedAddress(
    const char* value, int length, const char* header, QHostAddress& address, quint16& port)
{
    if (length < 4)
        return false;
    const quint8 family = static_cast<quint8>(value[1]);
    port = read16(value + 2) ^ static_cast<quint16>(StunMessage::magicCookie >> 16);
    if (family == 0x01 && length >= 8) {
        address.setAddress(read32(value + 4) ^ StunMessage::magicCookie);
        return true;
    }
    if (family == 0x02 && length >= 20) {
        // The first four bytes go with the cookie, the other twelve with the transaction id,
        // which together are header bytes 4 to 19.
        Q_IPV6ADDR bytes;
        for (int i = 0; i < 16; ++i)
            bytes[i] = static_cast<quint8>(value[4 + i] ^ header[4 + i]);
        address.setAddress(bytes);
        return true;
    }
    return false;
}

} // namespace

QByteArray StunMessage::newTransactionId()
{
    // Uninitialized is enough because three 32-bit words overwrite all 12 bytes.
    QByteArray id(transactionIdSize, Qt::Uninitialized);
    quint32 words[3];
    QRandomGenerator::system()->fillRange(words);
    std::memcpy(id.data(), words, transactionIdSize);
    return id;
}

QByteArray StunMessage::bindingRequestFor(const QByteArray& transactionId)
{
    QByteArray message(headerSize, '\0');
    uchar* p = reinterpret_cast<uchar*>(message.data());
    qToBigEndian<quint16>(bindingRequest, p);
    // The length field leaves out the header, so a request without attributes says 0.
    qToBigEndian<quint16>(0, p + 2);
    qToBigEndian<quint32>(magicCookie, p + 4);
    std::memcpy(p + 8, transactionId.constData(), std::min<int>(transactionId.size(), transactionIdSize));
    return message;
}

StunMessage::Response StunMessage::parse(const QByteArray& data, const QByteArray& transactionId)
{
    Response response;
    if (data.size() < headerSize || transactionId.size() != transactionIdSize)
        return response;
    const char* header = data.constData();
    // The two top bits of every STUN message are zero.
    if ((static_cast<quint8>(header[0]) & 0xC0) != 0 || read32(header + 4) != magicCookie
        || std::memcmp(header + 8, transactionId.constData(), transactionIdSize) != 0)
        return response;
    // Set before the attributes are walked: a reply with broken attributes stays valid and just
    // lacks an address. The type is not checked here, so the caller must compare it.
    response.valid = true;
    response.type = read16(header);

    // Attributes end at the length field or at the bytes received, whichever comes first.
    const int end = headerSize + std::min<int>(read16(header + 2), data.size() - headerSize);
    int offset = headerSize;
    while (offset + 4 <= end) {
        const quint16 type = read16(header + offset);
        const int length = read16(header + offset + 2);
        const int valueOffset = offset + 4;
        if (length > end - valueOffset)
            break;
        if (type == xorMappedAddress) {
            QHostAddress address;
            quint16 port = 0;
            if (decodeXorMappedAddress(header + valueOffset, length, header, address, port)) {
                response.hasMappedAddress = true;
                response.address = address;
                response.port = port;
            }
        }
        // Values are padded to four bytes: a length of 5 advances by 8.
        offset = valueOffset + ((length + 3) & ~3);
    }
    return response;
}
