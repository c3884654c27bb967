#pragma once

#include "support/fakeservice/FakeRequest.h"
#include "support/fakeservice/FakeResponse.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 with a route table. It records every
// request, and each route's answer can be replaced or delayed by a test.
// Routes are patterns such as "/users/{id}/picture"; a placeholder matches one
// path segment and is handed to the handler decoded.
class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;
    // Takes over a connection whose request asks for a WebSocket upgrade; the
    // request is still unread on the socket. Returns false to let the route
    // table answer it instead.
    using UpgradeHandler = std::function<bool(const FakeRequest&, QTcpSocket*)>;

    explicit FakeHttpServer(QObject* parent = nullptr);

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    quint16 port() const { return listeningPort; }
    bool isListening() const { return server.isListening(); }
    // Stops listening and drops every open connection: the port is then closed
    // until listen(port()) opens it again.
    void close();
    QString url() const;

    void route(const QByteArray& method, const QString& pattern, Handler handler);
    void setUpgradeHandler(UpgradeHandler handler) { upgrade = std::move(handler); }

    // Replaces the answer of one route until clearOverrides().
    void setResponse(const QByteArray& method, const QString& pattern, const FakeResponse& response);
    // Delays the route's own answer; a negative delay never answers.
    void setDelay(const QByteArray& method, const QString& pattern, int delayMs);
    void clearOverrides();

    QList<FakeRequest> requests() const { return received; }
    // The requests whose method and path (without query) match.
    QList<FakeRequest> requests(const QByteArray& method, const QByteArray& path) const;
    void clearRequests() { received.clear(); }

Q_SIGNALS:
    void requestReceived(const FakeRequest& request);

private:
    struct Route
    {
        QByteArray method;
        QString pattern;
        Handler handler;
    };

    void acceptConnections();
    void readRequests(QTcpSocket* socket);
    FakeResponse respond(FakeRequest& request);
    void send(QTcpSocket* socket, const FakeResponse& response);
    static bool matches(const QString& pattern, const QByteArray& path, QMap<QString, QString>* parameters);
    static QString key(const QByteArray& method, const QString& pattern);

    QTcpServer server;
    quint16 listeningPort = 0;
    QList<QPointer<QTcpSocket>> connections;
    QList<Route> routes;
    QHash<QString, FakeResponse> overrides;
    QHash<QString, int> delays;
    QList<FakeRequest> received;
    UpgradeHandler upgrade;
};
