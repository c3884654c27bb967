/*
 * Wraps one UDP descriptor in POSIX socket calls and translates between QHostAddress, the system's
 * address structures and the 16-byte Endpoint. bind() picks the address family and records the
 * address and port the kernel reports; writeDatagram() later takes its family from that record.
 * Outgoing addresses pass through toSockaddr(), those coming in through endpointOf(). Reads and
 * writes do not wait: they give -1 when nothing can be done now, and are repeated only when a
 * signal interrupted them.
 */
#include "session/DatagramSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Fills storage from address; the size of the filled structure, or 0.
socklen_t toSockaddr(const QHostAddress& address, quint16 port, int family, sockaddr_storage& storage)
{
    // Fields not set below, such as the IPv6 flow information, have to be zero.
    std::memset(&storage, 0, sizeof storage);
    if (family == AF_INET) {
        bool ok = false;
        const quint32 ipv4 = address.toIPv4Address(&ok); // IPv4-mapped IPv6 addresses too
        if (!ok)
            return 0;
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(ipv4);
        return sizeof(sockaddr_in);
    }
    // An IPv6 socket reaches an IPv4 host through the mapped form: ten zero bytes, two of 0xff,
    // then the four IPv4 bytes. The converted address reports IPv6Protocol, so the recursion goes
    // one level deep.
    if (address.protocol() == QAbstractSocket::IPv4Protocol && address != QHostAddress::AnyIPv4)
        return toSockaddr(QHostAddress(address.toIPv6Address()), port, family, storage);
    // Any reports neither IPv4Protocol nor IPv6Protocol, so it is let through by name.
    if (address.protocol() != QAbstractSocket::IPv6Protocol && address != QHostAddress::Any)
        return 0;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, &bytes, 16);
    in6->sin6_scope_id = address.scopeId().toUInt();
    return sizeof(sockaddr_in6);
}

// Must lay out an address just as Endpoint::from() does, or sameAddress() would not recognise a
// sender. The address bytes are already in network order and are copied as they are; only the port
// is converted. Another family leaves the endpoint without an address.
DatagramSocket::Endpoint endpointOf(const sockaddr_storage& storage)
{
    DatagramSocket::Endpoint endpoint;
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        endpoint.address[10] = 0xff;
        endpoint.address[11] = 0xff;
        std::memcpy(endpoint.address.data() + 12, &in->sin_addr, 4);
        endpoint.port = ntohs(in->sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        std::memcpy(endpoint.address.data(), &in6->sin6_addr, 16);
        endpoint.port = ntohs(in6->sin6_port);
    }
    return endpoint;
}

} // namespace

// An address that is neither IPv4 nor IPv6, a null one included, leaves the 16 bytes zero, which
// hasAddress() reports as none.
DatagramSocket::Endpoint DatagramSocket::Endpoint::from(const QHostAddress& address, quint16 port)
{
    Endpoint endpoint;
    endpoint.port = port;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        endpoint.address[10] = 0xff;
        endpoint.address[11] = 0xff;
        // toIPv4Address() gives host order while the endpoint holds network order: 0x0A010203 must
        // end up as the bytes 0A 01 02 03 at positions 12 to 15.
        const quint32 ipv4 = htonl(address.toIPv4Address());
        std::memcpy(endpoint.address.data() + 12, &ipv4, 4);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(endpoint.address.data(), bytes.c, 16);
    }
    return endpoint;
}

QHostAddress DatagramSocket::Endpoint::hostAddress() const
{
    const QHostAddress ipv6(address.data());
    // IPv4 senders, seen in their mapped form, are given as IPv4.
    bool isIpv4 = false;
    const quint32 ipv4 = ipv6.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4) : ipv6;
}

DatagramSocket::~DatagramSocket()
{
    close();
}

bool DatagramSocket::bind(const QHostAddress& address, quint16 port)
{
    // A previous socket is given up first, even if the new bind then fails.
    close();
    portTaken = false;
    const int family = address.protocol() == QAbstractSocket::IPv6Protocol || address == QHostAddress::Any
        ? AF_INET6
        : AF_INET;
    sockaddr_storage storage;
    const socklen_t length = toSockaddr(address, port, family, storage);
    if (length == 0) {
        error = QStringLiteral("Invalid address \"%1\"").arg(address.toString());
        return false;
    }
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (family == AF_INET6) {
        const int off = 0; // Any takes IPv4 as well
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        // errno is read here and in the next line before the descriptor is closed, since close()
        // may overwrite it.
        portTaken = errno == EADDRINUSE;
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    // Asked back from the kernel because a bind to port 0 lets it choose the port.
    sockaddr_storage bound;
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    const Endpoint local = endpointOf(bound);
    boundAddress = local.hostAddress();
    boundPort = local.port;
    // Set only after the bind succeeded, so isBound() stays false after a failure.
    descriptor = fd;
    error.clear();
    return true;
}

void DatagramSocket::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    // Makes a second close(), or the destructor after one, harmless: the kernel may have given the
    // old number to another file by then.
    descriptor = -1;
    boundAddress.clear();
    boundPort = 0;
}

qint64 DatagramSocket::writeDatagram(const char* data, qint64 size, const QHostAddress& address, quint16 port)
{
    if (descriptor < 0 || !data || size < 0)
        return -1;
    const int family = boundAddress.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
    sockaddr_storage storage;
    const socklen_t length = toSockaddr(address, port, family, storage);
    if (length == 0 || address.isNull())
        return -1;
    ssize_t sent;
    do {
        sent = ::sendto(
            descriptor, data, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&storage), length);
    } while (sent < 0 && errno == EINTR);
    // An empty datagram is allowed and gives 0, so only a negative result means failure.
    return sent < 0 ? -1 : sent;
}

bool DatagramSocket::hasPendingDatagrams() const
{
    if (descriptor < 0)
        return false;
    char byte;
    // Peeking leaves the datagram in the queue, and one byte of room is enough to learn that it is
    // there. An empty datagram gives 0 and still counts as waiting.
    const ssize_t n = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
    return n >= 0;
}

qint64 DatagramSocket::readDatagram(char* data, qint64 maxSize, QHostAddress* address, quint16* port)
{
    Endpoint sender;
    const qint64 n = readDatagram(data, maxSize, &sender);
    // On -1 the caller's address and port stay untouched.
    if (n >= 0 && address)
        *address = sender.hostAddress();
    if (n >= 0 && port)
        *port = sender.port;
    return n;
}

qint64 DatagramSocket::readDatagram(char* data, qint64 maxSize, Endpoint* sender)
{
    if (descriptor < 0 || !data || maxSize < 0)
        return -1;
    sockaddr_storage from;
    socklen_t fromLength = sizeof from;
    ssize_t n;
    do {
        // Gives the bytes stored, not the datagram's full length: with maxSize 1200, a datagram of
        // 1500 bytes gives 1200 and the other 300 are lost.
        n = ::recvfrom(descriptor, data, static_cast<size_t>(maxSize), MSG_DONTWAIT,
            reinterpret_cast<sockaddr*>(&from), &fromLength);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    if (sender)
        *sender = endpointOf(from);
    return n;
}
