#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUdpSocket>

// A STUN server on 127.0.0.1 for tests. By default it answers every Binding Request
// with a Binding Response that reflects the sender's address and port; the other
// behaviours let a test see what the client does with a server that misbehaves.
class FakeStunServer : public QObject
{
    Q_OBJECT

public:
    enum Behaviour {
        Reflect, // a proper answer at once
        Silent, // never answers
        Late, // a proper answer after lateDelayMs
        OtherPort, // a proper answer, sent from another port
        WrongTransaction, // a response whose transaction id is not the request's
        BindingError, // an error response with the request's transaction id
        NoMappedAddress, // a success response without attributes
    };

    explicit FakeStunServer(QObject* parent = nullptr);

    quint16 port() const { return socket.localPort(); }
    void setBehaviour(Behaviour value) { behaviour = value; }
    void setLateDelay(int ms) { lateDelayMs = ms; }
    // Reports this address and port offset instead of the sender's own, so that a
    // test tells the public endpoint from the local one.
    void setMappedAddress(const QHostAddress& address, int portOffset)
    {
        mappedAddress = address;
        mappedPortOffset = portOffset;
    }

    // Every request received, as sent.
    QList<QByteArray> requests() const { return received; }
    QList<quint16> requestPorts() const { return senders; }

    // The answer to request (a Binding Request) for a client at address and port.
    static QByteArray bindingResponse(const QByteArray& request, const QHostAddress& address, quint16 port);

Q_SIGNALS:
    void requestReceived();

private:
    void readPending();
    void answer(const QByteArray& request, const QHostAddress& sender, quint16 senderPort);

    QUdpSocket socket;
    QUdpSocket otherSocket;
    Behaviour behaviour = Reflect;
    int lateDelayMs = 1000;
    QHostAddress mappedAddress;
    int mappedPortOffset = 0;
    QList<QByteArray> received;
    QList<quint16> senders;
};
