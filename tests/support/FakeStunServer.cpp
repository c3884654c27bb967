#include "support/FakeStunServer.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QtEndian>
#include <cstring>

FakeStunServer::FakeStunServer(QObject* parent)
    : QObject(parent)
{
    socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
    otherSocket.bind(QHostAddress(QHostAddress::LocalHost), 0);
    connect(&socket, &QUdpSocket::readyRead, this, &FakeStunServer::readPending);
}

QByteArray FakeStunServer::bindingResponse(
    const QByteArray& request, const QHostAddress& address, quint16 port)
{
    uchar p[32] = {};
    qToBigEndian<quint16>(0x0101, p);
    qToBigEndian<quint16>(12, p + 2);
    std::memcpy(p + 4, request.constData() + 4, 16); // cookie and transaction id
    qToBigEndian<quint16>(0x0020, p + 20);
    qToBigEndian<quint16>(8, p + 22);
    p[24] = 0;
    p[25] = 0x01;
    qToBigEndian<quint16>(port ^ 0x2112, p + 26);
    qToBigEndian<quint32>(address.toIPv4Address() ^ 0x2112A442, p + 28);
    return QByteArray(reinterpret_cast<const char*>(p), sizeof p);
}

void FakeStunServer::readPending()
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        const QByteArray request = datagram.data();
        const QHostAddress sender(datagram.senderAddress().toIPv4Address());
        const auto senderPort = static_cast<quint16>(datagram.senderPort());
        received.append(request);
        senders.append(senderPort);
        Q_EMIT requestReceived();
        if (request.size() < 20)
            continue;
        if (behaviour == Late) {
            QTimer::singleShot(lateDelayMs, this, [=] { answer(request, sender, senderPort); });
            continue;
        }
        answer(request, sender, senderPort);
    }
}

void FakeStunServer::answer(const QByteArray& request, const QHostAddress& sender, quint16 senderPort)
{
    const QHostAddress address = mappedAddress.isNull() ? sender : mappedAddress;
    const auto port = static_cast<quint16>(senderPort + mappedPortOffset);
    QByteArray response = bindingResponse(request, address, port);
    switch (behaviour) {
    case Silent:
        return;
    case OtherPort:
        otherSocket.writeDatagram(response, sender, senderPort);
        return;
    case WrongTransaction:
        response[19] = static_cast<char>(response[19] ^ 0x5a);
        break;
    case BindingError:
        response[1] = 0x11;
        break;
    case NoMappedAddress:
        response.truncate(20);
        response[3] = 0;
        break;
    case Reflect:
    case Late:
        break;
    }
    socket.writeDatagram(response, sender, senderPort);
}
