#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <array>

// A plain non-blocking UDP socket without any event-loop notifier, so that it can be
// polled from the audio thread and written from the video threads. It takes no lock:
// its owner serialises every operation on it.
class DatagramSocket
{
public:
    // An address and port as a plain value, read and compared without allocating:
    // fit for the audio thread. IPv4 addresses are held in their IPv4-mapped IPv6
    // form, so that one comparison covers both families. All zero, the unspecified
    // address, is no sender's: it stands for no address.
    struct Endpoint
    {
        std::array<quint8, 16> address{};
        quint16 port = 0;

        static Endpoint from(const QHostAddress& address, quint16 port);
        bool hasAddress() const { return address != std::array<quint8, 16>{}; }
        bool sameAddress(const Endpoint& other) const { return hasAddress() && address == other.address; }
        // Allocates: not for the audio thread.
        QHostAddress hostAddress() const;
    };

    DatagramSocket() = default;
    ~DatagramSocket();

    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    // Opens and binds the socket; false (with errorString()) when the address or
    // port cannot be had.
    bool bind(const QHostAddress& address, quint16 port);
    void close();

    bool isBound() const { return descriptor >= 0; }
    QHostAddress localAddress() const { return boundAddress; }
    quint16 localPort() const { return boundPort; }
    QString errorString() const { return error; }
    // Whether the last bind failed because another socket holds the port.
    bool addressInUse() const { return portTaken; }

    // Sends one datagram; the bytes written, or -1.
    qint64 writeDatagram(const char* data, qint64 size, const QHostAddress& address, quint16 port);
    // True when a datagram waits to be read.
    bool hasPendingDatagrams() const;
    // Reads one datagram of at most maxSize bytes (the rest is cut off); the bytes
    // read, or -1 when none waits.
    qint64 readDatagram(char* data, qint64 maxSize, QHostAddress* address = nullptr, quint16* port = nullptr);
    // The same, with the sender as a plain value: allocates nothing.
    qint64 readDatagram(char* data, qint64 maxSize, Endpoint* sender);

private:
    int descriptor = -1;
    QHostAddress boundAddress;
    quint16 boundPort = 0;
    bool portTaken = false;
    QString error;
};
