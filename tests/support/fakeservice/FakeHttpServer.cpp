/*
 * Accepts connections on the local host, cuts whole requests out of each socket's buffer and
 * answers them from a route table. readRequests() parses, respond() picks the route and its
 * answer, and send() writes it at once or after a delay. Overrides and delays are kept under
 * method plus route pattern and looked up for every request, so they can change while the server
 * runs. A request for a WebSocket upgrade is first offered to the upgrade handler, which may take
 * the socket over. Sockets delete themselves on disconnect, so the connection list holds
 * QPointers.
 */
#include "support/fakeservice/FakeHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {
// Checked only while the blank line that ends the headers has not arrived; it does not limit the
// body.
constexpr int maxHeaderBytes = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Any other status still gets a phrase: 422 is sent as "HTTP/1.1 422 Status".
    default:
        return "Status";
    }
}
} // namespace

FakeHttpServer::FakeHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &FakeHttpServer::acceptConnections);
}

bool FakeHttpServer::listen(quint16 port)
{
    if (!server.listen(QHostAddress::LocalHost, port))
        return false;
    // Stored because QTcpServer reports port 0 once it is closed, while port() must still name the
    // old one for listening again.
    listeningPort = server.serverPort();
    return true;
}

void FakeHttpServer::close()
{
    server.close();
    for (const QPointer<QTcpSocket>& socket : qAsConst(connections)) {
        if (socket)
            socket->abort();
    }
    connections.clear();
}

QString FakeHttpServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// Built from the route's pattern, not from a request path: an override for "/me/contacts/{id}"
// must be set with the braces and then applies to every id.
QString FakeHttpServer::key(const QByteArray& method, const QString& pattern)
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + pattern;
}

// Routes are tried in the order they were added and the first match wins, so a literal path must
// be added before a placeholder pattern that also fits it.
void FakeHttpServer::route(const QByteArray& method, const QString& pattern, Handler handler)
{
    routes.append({method, pattern, std::move(handler)});
}

void FakeHttpServer::setResponse(
    const QByteArray& method, const QString& pattern, const FakeResponse& response)
{
    overrides.insert(key(method, pattern), response);
}

void FakeHttpServer::setDelay(const QByteArray& method, const QString& pattern, int delayMs)
{
    delays.insert(key(method, pattern), delayMs);
}

void FakeHttpServer::clearOverrides()
{
    overrides.clear();
    delays.clear();
}

QList<FakeRequest> FakeHttpServer::requests(const QByteArray& method, const QByteArray& path) const
{
    QList<FakeRequest> found;
    for (const FakeRequest& request : received) {
        if (request.method == method && request.path() == path)
            found.append(request);
    }
    return found;
}

void FakeHttpServer::acceptConnections()
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        // Drops entries whose sockets have been deleted since the last connection arrived.
        connections.removeAll(nullptr);
        connections.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Requests are read by peeking until one is whole, so that a WebSocket
// upgrade can be handed over with its request still unread.
void FakeHttpServer::readRequests(QTcpSocket* socket)
{
    // One readyRead may bring several requests, so the loop runs until the buffer holds no
    // complete one. An incomplete request stays unread and is parsed again from its start when
    // more data comes.
    for (;;) {
        const QByteArray buffered = socket->peek(socket->bytesAvailable());
        const int headerEnd = buffered.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (buffered.size() > maxHeaderBytes)
                socket->abort();
            return;
        }

        FakeRequest request;
        const QList<QByteArray> lines = buffered.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            socket->abort();
            return;
        }
        request.method = requestLine.at(0);
        request.rawPath = requestLine.at(1);
        qint64 contentLength = 0;
        for (int i = 1; i < lines.size(); ++i) {
            // Splitting at the newline leaves a carriage return on the line, which trimming
            // removes.
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }

        if (upgrade && request.header("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
            // The new owner must be alone on the socket: otherwise WebSocket frames would be
            // parsed as HTTP, and the socket would be deleted here as well as there. If the
            // handler declines, both connections are restored. The record is then taken back
            // because the normal path below appends the request again.
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            received.append(request);
            Q_EMIT requestReceived(request);
            if (upgrade(request, socket))
                return;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            received.removeLast();
        }

        // The 4 is the blank-line terminator. With the headers ending at 120 and a Content-Length
        // of 30, 154 bytes must be there before anything is consumed.
        const qint64 total = headerEnd + 4 + contentLength;
        if (socket->bytesAvailable() < total)
            return;
        socket->read(headerEnd + 4);
        request.body = socket->read(contentLength);

        // Answering comes before recording because respond() fills in the path parameters, which
        // the recorded copy then carries.
        const FakeResponse response = respond(request);
        received.append(request);
        Q_EMIT requestReceived(request);
        if (response.hangUp) {
            socket->disconnectFromHost();
            return;
        }
        // The request is consumed and recorded but gets no answer, and the connection stays open.
        if (response.delayMs < 0)
            continue;
        if (response.delayMs == 0) {
            send(socket, response);
        } else {
            // The client may disconnect during the delay, which deletes the socket; the QPointer
            // is then null and the answer is dropped.
            QPointer<QTcpSocket> target(socket);
            QTimer::singleShot(response.delayMs, this, [this, target, response] {
                if (target)
                    send(target, response);
            });
        }
    }
}

FakeResponse FakeHttpServer::respond(FakeRequest& request)
{
    for (const Route& route : routes) {
        // A fresh map for each route, since a pattern can store a placeholder and still fail on a
        // later segment.
        QMap<QString, QString> parameters;
        if (route.method != request.method || !matches(route.pattern, request.path(), &parameters))
            continue;
        request.parameters = parameters;
        const QString routeKey = key(route.method, route.pattern);
        // With an override the handler does not run at all, so the request has none of its side
        // effects. A delay set for the route applies to either kind of answer and replaces the one
        // in the response.
        FakeResponse response
            = overrides.contains(routeKey) ? overrides.value(routeKey) : route.handler(request);
        if (delays.contains(routeKey))
            response.delayMs = delays.value(routeKey);
        return response;
    }
    return FakeResponse::error(404);
}

// Compares segment by segment, so the counts must agree: "/me" has two and "/me/" three. For
// "/me/invites/{id}/accept" the path "/me/invites/i1/accept" stores id = "i1", while an empty
// segment never fills a placeholder. The path is split before decoding, so an encoded slash stays
// inside its value; literal segments are compared undecoded.
bool FakeHttpServer::matches(
    const QString& pattern, const QByteArray& path, QMap<QString, QString>* parameters)
{
    const QStringList want = pattern.split(QLatin1Char('/'));
    const QList<QByteArray> have = path.split('/');
    if (want.size() != have.size())
        return false;
    for (int i = 0; i < want.size(); ++i) {
        const QString& segment = want.at(i);
        if (segment.startsWith(QLatin1Char('{')) && segment.endsWith(QLatin1Char('}'))) {
            if (have.at(i).isEmpty())
                return false;
            parameters->insert(segment.mid(1, segment.size() - 2), QUrl::fromPercentEncoding(have.at(i)));
        } else if (segment.toUtf8() != have.at(i)) {
            return false;
        }
    }
    return true;
}

// The connection is kept open, so the client relies on Content-Length to find the end of the body.
void FakeHttpServer::send(QTcpSocket* socket, const FakeResponse& response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
        + "\r\nContent-Type: " + response.contentType + "\r\nContent-Length: "
        + QByteArray::number(response.body.size()) + "\r\nConnection: keep-alive\r\n\r\n";
    socket->write(head + response.body);
}
