#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <miniupnpc/miniupnpc.h>

class QTimer;
class QUdpSocket;

// Carries out one binding request on a thread of its own: maps the three ports on
// the home router by UPnP, or learns the public endpoints by STUN from three sockets
// of its own, and reports the resulting port mapping once, with ready or failed.
class SocketManagerWorker : public QObject
{
    Q_OBJECT

public:
    // Finds the gateway candidates; the production form multicasts on the LAN, tests
    // hand in a discovery that stays on loopback.
    using UpnpDiscover = std::function<UPNPDev*(int* error)>;
    static UPNPDev* discoverOnNetwork(int* error);

    static constexpr int stunTimeoutMs = 5000;

    explicit SocketManagerWorker(QObject* parent = nullptr);
    ~SocketManagerWorker() override;

    void setManualPortForwarding(bool manual);
    void setStunServer(const QString& host, int port);
    void setPorts(const QString& audio, const QString& video, const QString& control);
    void setUpnpDiscover(UpnpDiscover discover);

public Q_SLOTS:
    void start();

Q_SIGNALS:
    void ready(QJsonObject mapping);
    void failed();

private Q_SLOTS:
    void handleStunRequestResponse();
    void socketError(QAbstractSocket::SocketError error);
    void stunTimedOut();

private:
    struct StunSocket
    {
        QUdpSocket* socket = nullptr;
        QByteArray transactionId;
        bool done = false;
        QString portText;
        const char* name;
        const char* localPortKey;
        const char* publicPortKey;
    };

    bool requestUpnp();
    void requestStun();
    void handleStunAnswer(StunSocket& entry, const QByteArray& datagram, quint16 senderPort);
    void fail(const QString& reason);
    void report(const QJsonObject& result);

    UPNPUrls urls{};
    IGDdatas igdData{};
    UPNPDev* devices = nullptr;
    StunSocket sockets[3];
    int stunPort = 0;
    char externalAddress[65] = {};
    char lanAddress[64] = "unset";
    QString stunHost;
    QTimer* timeoutTimer;
    bool manualPortForwarding = false;
    bool reported = false;
    QJsonObject mapping;
    UpnpDiscover discover = &SocketManagerWorker::discoverOnNetwork;
};
