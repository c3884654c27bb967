#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWebSocketServer>

class FakeHttpServer;
class QWebSocket;

// The fake service's event channel: WebSocket upgrades of "/me" on the HTTP
// server's port are handed to a WebSocket server. It records every frame,
// pushes events on demand, and can close normally, close with another code,
// drop a connection without a close frame, or refuse new ones.
class FakeEventChannel : public QObject
{
    Q_OBJECT

public:
    struct Frame
    {
        int connection; // 0 for the first connection of the run, 1 for the next...
        QString text;
        QJsonObject json() const;
    };

    explicit FakeEventChannel(FakeHttpServer* server, QObject* parent = nullptr);

    QList<Frame> frames() const { return received; }
    // The messages with this "action", in arrival order.
    QList<QJsonObject> actions(const QString& action) const;
    void clearFrames() { received.clear(); }

    int connectionCount() const { return connections.size(); }
    int openConnections() const;
    // The close code the client sent when it closed connection index, or -1.
    int clientCloseCode(int connection) const { return closeCodes.value(connection, -1); }

    // Sends {"event", "payload"} (or raw text) on every open connection.
    void push(const QString& event, const QJsonObject& payload);
    void pushText(const QString& text);
    // Sends {"event", "payload"} on one connection, when it is open.
    void pushTo(int connection, const QString& event, const QJsonObject& payload);
    void closeAll(int code);
    void dropAll();
    // Answers further upgrade requests with 403.
    void setRefusing(bool refuse) { refusing = refuse; }

Q_SIGNALS:
    void clientConnected(int connection);
    void clientDisconnected(int connection);
    void frameReceived(const FakeEventChannel::Frame& frame);

private:
    bool upgrade(QTcpSocket* socket);
    void accept();

    QWebSocketServer server;
    QList<QPointer<QWebSocket>> connections;
    QList<int> closeCodes;
    QList<Frame> received;
    bool refusing = false;
};
