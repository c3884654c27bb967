#pragma once

#include "support/fakeservice/FakeRequest.h"
#include "support/fakeservice/FakeResponse.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUdpSocket>

class FakeAccounts;
class FakeHttpServer;

// The port test of the fake service ("/client/test_ports"): for a signed-in
// client it sends one datagram to each of the three public endpoints of the
// request body. It sends only to loopback addresses, so that nothing a client
// claims can make it send off the machine.
class FakeTestPorts : public QObject
{
    Q_OBJECT

public:
    enum Behaviour {
        AnswerOk, // "OK" to each endpoint, then 200
        WrongText, // "ok" to each endpoint, then 200
        Silent, // 200 and no datagram
        ServerError, // 500 and no datagram
    };

    struct Datagram
    {
        QHostAddress address;
        quint16 port;
        QByteArray payload;
    };

    FakeTestPorts(FakeHttpServer* server, const FakeAccounts* accounts, QObject* parent = nullptr);

    void setBehaviour(Behaviour value) { behaviour = value; }
    // Every datagram sent, in order.
    QList<Datagram> sent() const { return datagrams; }
    void clearSent() { datagrams.clear(); }

private:
    FakeResponse testPorts(const FakeRequest& request);

    const FakeAccounts* accounts;
    Behaviour behaviour = AnswerOk;
    QUdpSocket socket;
    QList<Datagram> datagrams;
};
