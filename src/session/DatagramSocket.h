#pragma once

#include <QByteArray>
#include <QHostAddress>

// A plain non-blocking UDP socket without any event-loop notifier, so that it can be
// polled from the audio thread and written from the video threads. It takes no lock:
// its owner serialises every operation on it.
class DatagramSocket
{
public:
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

    // Sends one datagram; the bytes written, or -1.
    qint64 writeDatagram(const char* data, qint64 size, const QHostAddress& address, quint16 port);
    // True when a datagram waits to be read.
    bool hasPendingDatagrams() const;
    // Reads one datagram of at most maxSize bytes (the rest is cut off); the bytes
    // read, or -1 when none waits.
    qint64 readDatagram(char* data, qint64 maxSize, QHostAddress* address = nullptr, quint16* port = nullptr);

private:
    int descriptor = -1;
    QHostAddress boundAddress;
    quint16 boundPort = 0;
    QString error;
};
