#pragma once

#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>

struct UPNPDev;

// A UPnP Internet gateway on 127.0.0.1 for tests: an HTTP server with the device
// description and the WANIPConnection control point, announced through a socket
// that speaks the minissdpd protocol. discover() finds it through that socket, so
// no discovery multicast goes out on the network.
class FakeInternetGateway : public QObject
{
    Q_OBJECT

public:
    explicit FakeInternetGateway(QObject* parent = nullptr);

    // The discovery to hand to the socket manager; runs on any thread.
    std::function<UPNPDev*(int*)> discovery() const;
    // A discovery that finds no gateway, without touching the network.
    static UPNPDev* noGateway(int* error);

    void setExternalAddress(const QString& address) { externalAddress = address; }
    // AddPortMapping of this external port answers with the UPnP error code.
    void failMapping(int port, int errorCode) { failures.insert(port, errorCode); }

    // "Action port" for every port-mapping call received, in order.
    QStringList actions() const { return calls; }
    // The description given with the last AddPortMapping.
    QString lastDescription() const { return description; }

private:
    void serveHttp();
    void serveSsdp();
    QByteArray handle(const QByteArray& head, const QByteArray& body, int& status);

    QTemporaryDir dir;
    QString socketPath;
    QLocalServer ssdp;
    QTcpServer http;
    QString externalAddress = QStringLiteral("1.2.3.4");
    QHash<int, int> failures;
    QStringList calls;
    QString description;
};
