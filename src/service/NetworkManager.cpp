#include "service/NetworkManager.h"

#include "app/Controller.h"
#include "app/Logger.h"
#include "service/DeviceIdentifier.h"
#include "service/ServerClient.h"
#include "service/ServiceAction.h"
#include "service/ServiceEndpoints.h"
#include "service/ServiceEvent.h"
#include "service/User.h"
#include "session/DatagramSocket.h"
#include "session/SocketManager.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QNetworkReply>
#include <QUdpSocket>
#include <QWebSocket>
#include <algorithm>

namespace {
constexpr int pingIntervalMs = 60000;
constexpr int accessTestTimeoutMs = 5000;
constexpr int testPortsTimeoutMs = 8000;
constexpr int testPortsPollMs = 10;
constexpr qint64 testPortsDatagramSize = 2048;

void log(const QString& message)
{
    Logger::instance()->setConsole(QStringLiteral("NetworkManager - %1").arg(message));
}

} // namespace

NetworkManager::NetworkManager(QObject* parent)
    : Manager(parent)
    , device(DeviceIdentifier::ofThisHost())
{
    connect(&requestTimer, &QTimer::timeout, this, &NetworkManager::requestTimeout);
    requestTimer.setSingleShot(true);
    requestTimer.setInterval(accessTestTimeoutMs);
    requestTimer.setTimerType(Qt::PreciseTimer);
    connect(&pingTimer, &QTimer::timeout, this, &NetworkManager::ping);
    pingTimer.start(pingIntervalMs);
    reconnectTimer.setSingleShot(true);
    reconnectTimer.setTimerType(Qt::PreciseTimer);
    connect(&reconnectTimer, &QTimer::timeout, this, [this] {
        if (user())
            open(userId, token);
    });
    testPortsTimer.setSingleShot(true);
    testPortsTimer.setInterval(testPortsTimeoutMs);
    // A coarse timer may fire 5 % early: the test must not fail before its time.
    testPortsTimer.setTimerType(Qt::PreciseTimer);
    connect(&testPortsTimer, &QTimer::timeout, this, &NetworkManager::onTestPortsTimeout);
    testPortsPollTimer.setInterval(testPortsPollMs);
    connect(&testPortsPollTimer, &QTimer::timeout, this, &NetworkManager::pollTestPortsSockets);
}

NetworkManager::~NetworkManager()
{
    close();
    if (socket)
        socket->disconnect(this);
}

QString NetworkManager::apiUrl() const
{
    return serviceApiUrl();
}

QString NetworkManager::dashboardUrl() const
{
    return serviceDashboardUrl();
}

QString NetworkManager::websiteUrl() const
{
    return serviceWebsiteUrl();
}

void NetworkManager::setTestPortsRunning(bool running)
{
    portsTestRunning = running;
    Q_EMIT testPortsRunningChanged(running);
}

void NetworkManager::setReconnectBackoff(int initialMs, int maxMs, int stableForMs)
{
    backoffInitialMs = initialMs;
    backoffMaxMs = maxMs;
    stableMs = stableForMs;
}

// Forgets the current socket without hearing of its end.
void NetworkManager::dropSocket()
{
    if (!socket)
        return;
    QWebSocket* old = socket.release();
    old->disconnect(this);
    old->abort();
    old->deleteLater();
}

void NetworkManager::open(const QString& id, const QString& accessToken)
{
    userId = id;
    token = accessToken;
    reconnectTimer.stop();
    closing = false;
    dropSocket();

    socket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::Version13);
    connect(socket.get(), &QWebSocket::connected, this, &NetworkManager::onConnected);
    connect(socket.get(), &QWebSocket::disconnected, this, &NetworkManager::onDisconnected);
    connect(socket.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        &NetworkManager::onError);
    connect(socket.get(), &QWebSocket::textMessageReceived, this, &NetworkManager::onTextMessageReceived);
    socket->open(QUrl(serviceWebSocketUrl()));
}

void NetworkManager::close()
{
    reconnectTimer.stop();
    if (!socket)
        return;
    sendAction(QStringLiteral("byebye"), QJsonObject());
    closing = true;
    socket->flush();
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    socket->flush();
    online = false;
}

bool NetworkManager::sendAction(const QString& action, const QJsonObject& payload)
{
    return sendMessage(ServiceAction::message(action, payload));
}

void NetworkManager::ping()
{
    sendAction(QStringLiteral("ping"), QJsonObject());
}

bool NetworkManager::sendMessage(QJsonObject message)
{
    // Nothing goes out without a signed-in user, nor on a channel that is
    // not connected (a message is dropped, not queued).
    if (!user() || !socket || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    socket->sendTextMessage(QString::fromUtf8(ServiceAction::frame(std::move(message), token, device)));
    return true;
}

bool NetworkManager::isChannelOpen() const
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

bool NetworkManager::isConnecting() const
{
    return socket
        && (socket->state() == QAbstractSocket::HostLookupState
            || socket->state() == QAbstractSocket::ConnectingState);
}

bool NetworkManager::channelBelongsTo(const User* candidate) const
{
    return candidate && candidate->id() == userId && candidate->token() == token;
}

void NetworkManager::setUser(User* newUser)
{
    // The channel speaks for one user only: another user, or none, ends it
    // (the farewell still goes out with the previous user's token).
    if (socket && user() && !channelBelongsTo(newUser))
        close();
    if (!newUser) {
        reconnectTimer.stop();
        userId.clear();
        token.clear();
    }
    Manager::setUser(newUser);
    if (newUser)
        fetchStunServerAndClientCapabilities();
}

void NetworkManager::setActiveSession(bool active)
{
    Manager::setActiveSession(active);
    if (active) {
        requestTimer.stop();
        // From now on the session's sockets belong to the audio thread.
        if (testPortsState != TestPortsIdle)
            stopTestPorts();
        // Nothing polls during a session, and the session's first message
        // needs the channel: a closed one is reopened now.
        if (user() && !isChannelOpen() && !isConnecting() && !reconnectTimer.isActive()) {
            log(QStringLiteral("A session started while the channel is closed: reopening it"));
            reopenAfterFailure();
        }
    }
}

void NetworkManager::timerEvent(QTimerEvent*)
{
    fetchStunServerAndClientCapabilities();
    if (accessTestReply && accessTestReply->isRunning())
        return;
    accessTestReply = ServerClient::instance()->request(
        ServerClient::Get, QStringLiteral("/version"), QJsonObject(), true);
    connect(accessTestReply, &QNetworkReply::finished, this, &NetworkManager::networkAccessTestReplyHandler);
    requestTimer.start();
}

void NetworkManager::fetchStunServerAndClientCapabilities()
{
    ServerClient* client = ServerClient::instance();
    QNetworkReply* capabilitiesReply
        = client->request(ServerClient::Get, QStringLiteral("/client/capabilities"), QJsonObject(), true);
    connect(
        capabilitiesReply, &QNetworkReply::finished, this, &NetworkManager::fetchCapabilitiesReplyHandler);
    QNetworkReply* stunReply
        = client->request(ServerClient::Get, QStringLiteral("/client/stun"), QJsonObject(), true);
    connect(stunReply, &QNetworkReply::finished, this, &NetworkManager::stunReplyHandler);
}

void NetworkManager::fetchCapabilitiesReplyHandler()
{
    QNetworkReply* reply = ServerClient::endedReply(sender());
    if (!reply)
        return;
    if (reply->error() != QNetworkReply::NoError)
        return;
    capabilityTable = CapabilityTable::fromJson(ServerClient::replyObject(reply));
}

void NetworkManager::stunReplyHandler()
{
    QNetworkReply* reply = ServerClient::endedReply(sender());
    if (!reply)
        return;
    if (reply->error() != QNetworkReply::NoError)
        return;
    const QJsonObject object = ServerClient::replyObject(reply);
    stunServerHost = object.value(QStringLiteral("host")).toString();
    const QJsonValue port = object.value(QStringLiteral("port"));
    const double number = port.toDouble();
    stunServerPort
        = port.isDouble() && number == qint64(number) && number >= 0 && number <= 65535 ? qint32(number) : 0;
}

void NetworkManager::requestTimeout()
{
    requestTimer.stop();
    if (accessTestReply && accessTestReply->isRunning())
        ServerClient::abort(accessTestReply); // ends it with an error: a failed test
}

void NetworkManager::networkAccessTestReplyHandler()
{
    QNetworkReply* reply = ServerClient::endedReply(sender());
    if (!reply)
        return;
    if (reply == accessTestReply)
        requestTimer.stop();

    if (reply->error() != QNetworkReply::NoError) {
        online = false;
        if (reachable) {
            reachable = false;
            log(QStringLiteral("network access lost"));
            Q_EMIT networkAccessChanged(false);
        }
        return;
    }

    if (!reachable) {
        reachable = true;
        Q_EMIT networkAccessChanged(true);
    }
    Q_EMIT accessTestSucceeded();
    // A channel that stayed open through a slow test is kept: reopening it
    // would lose what is on its way in either direction.
    if (isChannelOpen()) {
        online = true;
        return;
    }
    // Only a signed-in user's channel is reopened, and only when no attempt
    // is on its way already.
    if (!online && user() && !isConnecting() && !reconnectTimer.isActive()) {
        log(QStringLiteral("network access recovered; retrying connection"));
        open(user()->id(), user()->token());
    }
}

void NetworkManager::onConnected()
{
    online = true;
    connectedAt = clock();
    if (reconnecting) {
        log(QStringLiteral("Connected to server - Reconnecting"));
        reconnecting = false;
        sendAction(QStringLiteral("reconnect"), QJsonObject());
    } else {
        log(QStringLiteral("Connected to server - Saying hello!"));
        sendAction(QStringLiteral("hello"), QJsonObject());
    }
    Q_EMIT connected();
}

void NetworkManager::onDisconnected()
{
    const int code = socket ? int(socket->closeCode()) : 0;
    log(QStringLiteral("disconnected - %1").arg(code));
    // A normal close by the service outside a session waits for the next
    // access test; during a session nothing polls, and the session's own
    // messages ("leave_session", "report_metrics") need the channel, so it is
    // reopened as after a failure, with the same back-off.
    if (code == QWebSocketProtocol::CloseCodeNormal && (closing || !activeSession())) {
        online = false;
        return;
    }
    if (code == QWebSocketProtocol::CloseCodeNormal) {
        online = false; // a failed reopen is then retried by the access tests
        // The service ended the connection on purpose: the next one is a new
        // one, greeted with "hello" ("reconnect" follows abnormal ends only).
        reconnecting = false;
        reopen();
        return;
    }
    reopenAfterFailure();
}

void NetworkManager::onError(QAbstractSocket::SocketError error)
{
    log(QStringLiteral("Socket error: %1").arg(int(error)));
    if (error != QAbstractSocket::RemoteHostClosedError) {
        // A reopen that failed is tried again later; during a session no
        // access test would do it.
        if (reconnecting && activeSession() && !closing)
            reopenAfterFailure();
        return;
    }
    log(QStringLiteral("Lost connection to API"));
    reopenAfterFailure();
}

// The first reopen after a connection that lasted goes at once; a channel that
// keeps closing soon after is retried later and later.
void NetworkManager::reopenAfterFailure()
{
    reconnecting = true;
    reopen();
}

void NetworkManager::reopen()
{
    if (!user() || reconnectTimer.isActive())
        return;
    if (isConnecting())
        return; // a reopen is under way already

    if (connectedAt >= 0 && clock() - connectedAt >= stableMs)
        nextBackoffMs = 0;
    connectedAt = -1;
    const int delay = nextBackoffMs;
    nextBackoffMs = delay == 0 ? backoffInitialMs : std::min(delay * 2, backoffMaxMs);
    Q_EMIT reopenScheduled(delay);
    if (delay == 0)
        open(userId, token);
    else
        reconnectTimer.start(delay);
}

void NetworkManager::onTextMessageReceived(const QString& message)
{
    // Events reach only the signed-in user the channel was opened for: frames
    // still on their way after a sign-out or a change of user are dropped.
    if (!channelBelongsTo(user()))
        return;
    const ServiceEvent parsed = ServiceEvent::parse(message.toUtf8());
    Q_EMIT eventReceived(parsed.event, parsed.payload);
}

void NetworkManager::setSocketManager(SocketManager* manager)
{
    if (manager == sockets)
        return;
    if (testPortsState != TestPortsIdle)
        stopTestPorts();
    if (sockets)
        sockets->disconnect(this);
    sockets = manager;
    testOwnsRequest = false;
    if (sockets)
        connect(sockets, &SocketManager::requestStarted, this, &NetworkManager::socketRequestStarted);
}

// A binding request that is not the port test's is a session's: the sockets
// are about to be replaced and will be the audio thread's, so a running test
// lets go of them before anything else happens.
void NetworkManager::socketRequestStarted()
{
    if (startingTestRequest)
        return;
    testOwnsRequest = false;
    if (testPortsState != TestPortsIdle)
        stopTestPorts();
}

void NetworkManager::startTestPorts()
{
    if (testPortsState != TestPortsIdle)
        stopTestPorts();
    // Never take the sockets from a session, nor end its binding request.
    if (!sockets || activeSession() || (sockets->isRequesting() && !testOwnsRequest)) {
        Q_EMIT testPortsFinished(false);
        return;
    }
    testPortsCount = 0;
    testPortsState = TestPortsBinding;
    connect(sockets, &SocketManager::binded, this, &NetworkManager::onTestPortsBinded, Qt::UniqueConnection);
    sockets->setStunServer(stunServerHost, stunServerPort);
    startingTestRequest = true;
    sockets->request();
    startingTestRequest = false;
    testOwnsRequest = true;
    setTestPortsRunning(true);
}

void NetworkManager::stopTestPorts()
{
    if (sockets)
        disconnect(sockets, &SocketManager::binded, this, &NetworkManager::onTestPortsBinded);
    releaseTestPortsSockets();
    setTestPortsRunning(false);
}

void NetworkManager::onTestPortsBinded(bool binded)
{
    // Only this request's result is taken.
    disconnect(sockets, &SocketManager::binded, this, &NetworkManager::onTestPortsBinded);
    if (testPortsState != TestPortsBinding)
        return;
    if (!binded) {
        finishTestPorts(false);
        return;
    }

    testControlSocket = sockets->controlSocket();
    if (testControlSocket)
        connect(testControlSocket, &QUdpSocket::readyRead, this, &NetworkManager::readFromTestPortsSocket);
    testPortsState = TestPortsWaiting;
    readingAudio = true;
    readingVideo = true;
    testPortsPollTimer.start();

    const QJsonObject body{
        {"version", Controller::version()},
        {"local_address", sockets->localAddress()},
        {"local_port", sockets->localAudioPort()},
        {"local_video_port", sockets->localVideoPort()},
        {"local_control_port", sockets->localControlPort()},
        {"public_address", sockets->publicAddress()},
        {"public_port", sockets->publicAudioPort()},
        {"public_video_port", sockets->publicVideoPort()},
        {"public_control_port", sockets->publicControlPort()},
    };
    testPortsReply = ServerClient::instance()->request(
        ServerClient::Post, QStringLiteral("/client/test_ports"), body, true);
    connect(testPortsReply, &QNetworkReply::finished, this, &NetworkManager::testPortsReplyHandler);
    testPortsTimer.start();
}

void NetworkManager::testPortsReplyHandler()
{
    QNetworkReply* reply = ServerClient::endedReply(sender());
    if (!reply || reply != testPortsReply)
        return; // a reply of a test that has ended
    testPortsReply = nullptr;
    if (reply->error() != QNetworkReply::NoError)
        finishTestPorts(false);
}

void NetworkManager::onTestPortsTimeout()
{
    if (testPortsState == TestPortsWaiting)
        finishTestPorts(false);
}

// The control socket has datagrams: all that wait are read, until its "OK"
// (a stray datagram before it must not hide it).
void NetworkManager::readFromTestPortsSocket()
{
    while (
        testPortsState == TestPortsWaiting && testControlSocket && testControlSocket->hasPendingDatagrams()) {
        QUdpSocket* socket = testControlSocket;
        if (!countTestPortsDatagram(socket->receiveDatagram(testPortsDatagramSize).data()))
            continue;
        // Its "OK" counted once: the socket is not read again in this test.
        if (testControlSocket == socket) {
            disconnect(socket, &QUdpSocket::readyRead, this, &NetworkManager::readFromTestPortsSocket);
            testControlSocket = nullptr;
        }
    }
}

// Reads what waits on the audio and the video socket, until each one's "OK",
// holding the socket's mutex for each single operation.
void NetworkManager::pollTestPortsSockets()
{
    auto take
        = [this](QMutex* mutex, DatagramSocket* (SocketManager::*socketOf)() const, QByteArray* payload) {
              QMutexLocker locker(mutex);
              DatagramSocket* socket = sockets ? (sockets->*socketOf)() : nullptr;
              if (!socket || !socket->hasPendingDatagrams())
                  return false;
              payload->resize(testPortsDatagramSize);
              const qint64 size = socket->readDatagram(payload->data(), payload->size());
              if (size < 0)
                  return false;
              payload->resize(static_cast<int>(size));
              return true;
          };
    if (!sockets)
        return;
    QByteArray payload;
    while (readingAudio && testPortsState == TestPortsWaiting
        && take(sockets->audioSocketMutex(), &SocketManager::audioSocket, &payload)) {
        if (countTestPortsDatagram(payload))
            readingAudio = false;
    }
    while (readingVideo && testPortsState == TestPortsWaiting
        && take(sockets->videoSocketMutex(), &SocketManager::videoSocket, &payload)) {
        if (countTestPortsDatagram(payload))
            readingVideo = false;
    }
    if (!readingAudio && !readingVideo)
        testPortsPollTimer.stop();
}

// One datagram of the test: it counts, and true is returned, when it reads
// "OK" up to its first zero byte. Any datagram gives the next one the full
// time again.
bool NetworkManager::countTestPortsDatagram(const QByteArray& payload)
{
    if (testPortsState != TestPortsWaiting)
        return false;
    testPortsTimer.stop();
    const int zero = payload.indexOf('\0');
    const bool ok = (zero < 0 ? payload : payload.left(zero)) == "OK";
    if (ok)
        ++testPortsCount;
    if (testPortsCount >= 3)
        finishTestPorts(true);
    else
        testPortsTimer.start();
    return ok;
}

void NetworkManager::finishTestPorts(bool success)
{
    releaseTestPortsSockets();
    Q_EMIT testPortsFinished(success);
    setTestPortsRunning(false);
}

// Stops reading the sockets and forgets the test's timers and reply, so that
// nothing late of this test has any effect.
void NetworkManager::releaseTestPortsSockets()
{
    testPortsState = TestPortsIdle;
    testPortsTimer.stop();
    testPortsPollTimer.stop();
    readingAudio = false;
    readingVideo = false;
    if (testControlSocket)
        disconnect(testControlSocket, &QUdpSocket::readyRead, this, &NetworkManager::readFromTestPortsSocket);
    testControlSocket = nullptr;
    testPortsReply = nullptr;
}
