#pragma once

#include "service/CapabilityTable.h"
#include "service/Manager.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QNetworkReply;
class QUdpSocket;
class QWebSocket;
class SocketManager;

// Keeps the event channel (a WebSocket to "/me" on the API host) for the
// signed-in user, hands every event on as eventReceived, and while no session
// is active polls the capability table, the STUN server and whether the
// service is reachable at all. It also runs the port test: one binding request
// of the session's socket manager, the endpoints announced to the service, and
// an "OK" datagram expected back on each of the three sockets.
//
// The port test reads the sockets only while no session uses them: it does not
// start while a session is active or another binding request runs, and any
// other binding request, or a session becoming active, stops it at once.
class NetworkManager : public Manager
{
    Q_OBJECT
    Q_PROPERTY(QString apiUrl READ apiUrl CONSTANT)
    Q_PROPERTY(QString dashboardUrl READ dashboardUrl CONSTANT)
    Q_PROPERTY(QString websiteUrl READ websiteUrl CONSTANT)
    Q_PROPERTY(
        bool testPortsRunning READ testPortsRunning WRITE setTestPortsRunning NOTIFY testPortsRunningChanged)

public:
    explicit NetworkManager(QObject* parent = nullptr);
    ~NetworkManager() override;

    QString apiUrl() const;
    QString dashboardUrl() const;
    QString websiteUrl() const;
    bool testPortsRunning() const { return portsTestRunning; }
    void setTestPortsRunning(bool running);

    // Opens the channel for a user; a connection that exists or is being made
    // is dropped without its end being reported.
    void open(const QString& userId, const QString& token);
    // Says "byebye" and closes the channel with code 1000.
    void close();
    // Whether the action went out (it does only on a connected channel).
    bool sendAction(const QString& action, const QJsonObject& payload);

    qint32 capabilities(const QString& version) const { return capabilityTable.mask(version); }
    QString stunHost() const { return stunServerHost; }
    qint32 stunPort() const { return stunServerPort; }
    QString deviceIdentifier() const { return device; }
    bool isOnline() const { return online; }
    // Whether the event channel is open (what is sent on it is dropped otherwise).
    bool isChannelOpen() const;

    // How quickly the channel is reopened after it closed abnormally: the
    // first time at once, then after initialMs, doubling up to maxMs, until a
    // connection has stayed open for stableMs.
    void setReconnectBackoff(int initialMs, int maxMs, int stableMs);
    // The clock (in milliseconds) that tells how long a connection stayed open;
    // monotonic time unless set.
    void setClock(std::function<qint64()> milliseconds) { clock = std::move(milliseconds); }

    // The socket manager whose sockets the port test binds and reads.
    void setSocketManager(SocketManager* manager);
    // How long the port test waits for the next datagram (8000 ms).
    void setTestPortsTimeout(int ms) { testPortsTimer.setInterval(ms); }

public Q_SLOTS:
    void setUser(User* user) override;
    void setActiveSession(bool activeSession) override;
    void ping();
    bool sendMessage(QJsonObject message);
    void fetchStunServerAndClientCapabilities();
    void startTestPorts();
    // Ends a test without a result.
    void stopTestPorts();

Q_SIGNALS:
    void testPortsRunningChanged(bool running);
    // The port test's result, once per test.
    void testPortsFinished(bool success);
    void connected();
    // The channel closed abnormally and is reopened after delayMs (0: at once).
    void reopenScheduled(int delayMs);
    void eventReceived(const QString& event, const QJsonObject& payload);
    void networkAccessChanged(bool online);
    // Each network access test that reached the service.
    void accessTestSucceeded();

protected:
    void timerEvent(QTimerEvent* event) override;

private Q_SLOTS:
    void fetchCapabilitiesReplyHandler();
    void stunReplyHandler();
    void networkAccessTestReplyHandler();
    void requestTimeout();
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onTextMessageReceived(const QString& message);
    void onTestPortsBinded(bool binded);
    void onTestPortsTimeout();
    void readFromTestPortsSocket();
    void testPortsReplyHandler();

private:
    bool channelBelongsTo(const User* user) const;
    bool isConnecting() const;
    void reopenAfterFailure();
    // Opens the channel again at once or after the back-off, with the greeting
    // that reconnecting says.
    void reopen();
    void dropSocket();
    void socketRequestStarted();
    void pollTestPortsSockets();
    bool countTestPortsDatagram(const QByteArray& payload);
    void finishTestPorts(bool success);
    void releaseTestPortsSockets();

    bool online = false;
    bool closing = false; // this side is closing the channel
    bool reconnecting = false;
    bool portsTestRunning = false;
    bool reachable = false;
    qint32 stunServerPort = 0;
    QString userId;
    QString token;
    QString device;
    QString stunServerHost;
    std::unique_ptr<QWebSocket> socket;
    QTimer pingTimer;
    QTimer requestTimer;
    QTimer reconnectTimer;
    QPointer<QNetworkReply> accessTestReply;
    CapabilityTable capabilityTable;

    int backoffInitialMs = 1000;
    int backoffMaxMs = 60000;
    int stableMs = 10000;
    int nextBackoffMs = 0;
    qint64 connectedAt = -1;
    std::function<qint64()> clock = [] { return QDeadlineTimer::current().deadline(); };

    // Where the port test is; testPortsRunning only shows it (and may be written
    // from outside).
    enum TestPortsState { TestPortsIdle, TestPortsBinding, TestPortsWaiting };

    QPointer<SocketManager> sockets;
    TestPortsState testPortsState = TestPortsIdle;
    qint32 testPortsCount = 0;
    QTimer testPortsTimer;
    // The audio and video sockets have no read notification: they are polled,
    // each under its mutex, while the test waits for them.
    QTimer testPortsPollTimer;
    bool readingAudio = false;
    bool readingVideo = false;
    QPointer<QUdpSocket> testControlSocket;
    QPointer<QNetworkReply> testPortsReply;
    bool startingTestRequest = false;
    bool testOwnsRequest = false; // the socket manager's latest request is the port test's
};
