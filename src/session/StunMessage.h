#pragma once

#include <QByteArray>
#include <QHostAddress>

// Encoding of the RFC 5389 Binding Request and decoding of its answer. The parser
// trusts nothing in the datagram: it walks attributes only within both the message
// length field and the bytes actually received.
class StunMessage
{
public:
    static constexpr quint32 magicCookie = 0x2112A442;
    static constexpr int headerSize = 20;
    static constexpr int transactionIdSize = 12;
    static constexpr quint16 bindingRequest = 0x0001;
    static constexpr quint16 bindingResponse = 0x0101;
    static constexpr quint16 bindingError = 0x0111;
    static constexpr quint16 xorMappedAddress = 0x0020;

    // What a received datagram says, as far as it can be trusted.
    struct Response
    {
        bool valid = false; // a STUN message with our cookie and transaction id
        quint16 type = 0;
        bool hasMappedAddress = false;
        QHostAddress address;
        quint16 port = 0;
    };

    // A fresh random 96-bit transaction id.
    static QByteArray newTransactionId();

    // The 20-byte Binding Request for transactionId.
    static QByteArray bindingRequestFor(const QByteArray& transactionId);

    // Decodes data as the answer to the request with transactionId. The last
    // XOR-MAPPED-ADDRESS of family IPv4 or IPv6 counts.
    static Response parse(const QByteArray& data, const QByteArray& transactionId);
};
