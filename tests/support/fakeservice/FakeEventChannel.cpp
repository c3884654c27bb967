/*
 * Takes "/me" upgrade requests from the HTTP server, lets a QWebSocketServer do the handshake and
 * then follows each resulting socket. A connection is known by its index, which addresses both
 * connections and closeCodes; the two lists grow together and never shrink, so an index stays
 * valid after its socket is gone. Incoming text is stored first and then signalled. Outgoing calls
 * walk the list and skip sockets that are deleted or not connected.
 */
#include "support/fakeservice/FakeEventChannel.h"

#include "support/fakeservice/FakeHttpServer.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QWebSocket>

namespace {
QString eventText(const QString& event, const QJsonObject& payload)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("event"), event}, {QStringLiteral("payload"), payload}})
            .toJson(QJsonDocument::Compact));
}
} // namespace

QJsonObject FakeEventChannel::Frame::json() const
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

FakeEventChannel::FakeEventChannel(FakeHttpServer* http, QObject* parent)
    : QObject(parent)
    , server(QStringLiteral("fake-service"), QWebSocketServer::NonSecureMode)
{
    connect(&server, &QWebSocketServer::newConnection, this, &FakeEventChannel::accept);
    http->setUpgradeHandler([this](const FakeRequest& request, QTcpSocket* socket) {
        if (request.path() != "/me")
            return false;
        return upgrade(socket);
    });
}

// Returns true in both cases, because a refused socket has been answered here too and must not go
// back to the route table.
bool FakeEventChannel::upgrade(QTcpSocket* socket)
{
    if (refusing) {
        socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        // The HTTP server removes its own deleteLater connection before handing a socket over, so
        // the refused socket needs a new one.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        return true;
    }
    // The handshake request is still unread on the socket, and the WebSocket server parses it from
    // there.
    server.handleConnection(socket);
    return true;
}

void FakeEventChannel::accept()
{
    while (QWebSocket* socket = server.nextPendingConnection()) {
        // The size before appending is the new socket's position, so the first connection gets 0.
        const int index = connections.size();
        connections.append(socket);
        closeCodes.append(-1);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString& text) {
            received.append({index, text});
            Q_EMIT frameReceived(received.last());
        });
        connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
            // The code is read while the socket still exists; until this point the entry stays -1.
            // After the deferred deletion the QPointer in connections becomes null.
            closeCodes[index] = int(socket->closeCode());
            socket->deleteLater();
            Q_EMIT clientDisconnected(index);
        });
        Q_EMIT clientConnected(index);
    }
}

QList<QJsonObject> FakeEventChannel::actions(const QString& action) const
{
    QList<QJsonObject> found;
    for (const Frame& frame : received) {
        const QJsonObject object = frame.json();
        if (object.value(QStringLiteral("action")).toString() == action)
            found.append(object);
    }
    return found;
}

int FakeEventChannel::openConnections() const
{
    int open = 0;
    for (const QPointer<QWebSocket>& socket : connections) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

void FakeEventChannel::push(const QString& event, const QJsonObject& payload)
{
    pushText(eventText(event, payload));
}

void FakeEventChannel::pushTo(int connection, const QString& event, const QJsonObject& payload)
{
    // An index out of range gives a null pointer from value(), so the call then does nothing.
    const QPointer<QWebSocket> socket = connections.value(connection);
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        socket->sendTextMessage(eventText(event, payload));
}

void FakeEventChannel::pushText(const QString& text)
{
    for (const QPointer<QWebSocket>& socket : qAsConst(connections)) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(text);
    }
}

void FakeEventChannel::closeAll(int code)
{
    for (const QPointer<QWebSocket>& socket : qAsConst(connections)) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            socket->close(QWebSocketProtocol::CloseCode(code), QStringLiteral("closed by the fake"));
    }
}

// abort() cuts the connection without a closing handshake. Unlike closeAll(), this does not ask
// for the connected state, so sockets that are still closing are cut as well.
void FakeEventChannel::dropAll()
{
    for (const QPointer<QWebSocket>& socket : qAsConst(connections)) {
        if (socket)
            socket->abort();
    }
}
