/*
 * Answers the port test by sending a short UDP datagram to the three ports named in the request
 * body and recording each one. The checks run in a fixed order, and the first to fail decides the
 * answer: sign-in (401), the forced failure (500), then ports and address (400).
 */
#include "support/fakeservice/FakeTestPorts.h"

#include "support/fakeservice/FakeAccounts.h"
#include "support/fakeservice/FakeHttpServer.h"

FakeTestPorts::FakeTestPorts(FakeHttpServer* server, const FakeAccounts* accountsArea, QObject* parent)
    : QObject(parent)
    , accounts(accountsArea)
{
    server->route("POST", QStringLiteral("/client/test_ports"),
        [this](const FakeRequest& request) { return testPorts(request); });
}

FakeResponse FakeTestPorts::testPorts(const FakeRequest& request)
{
    if (!accounts->authenticate(request))
        return FakeResponse::error(401);
    if (behaviour == ServerError)
        return FakeResponse::error(500);

    const QJsonObject body = request.json();
    const QHostAddress address(body.value(QStringLiteral("public_address")).toString());
    const int ports[] = {body.value(QStringLiteral("public_port")).toInt(),
        body.value(QStringLiteral("public_video_port")).toInt(),
        body.value(QStringLiteral("public_control_port")).toInt()};
    // toInt() gives 0 for a missing or non-numeric value, which is refused here too. All three
    // ports are checked before the first datagram goes out.
    for (int port : ports) {
        if (port < 1 || port > 65535)
            return FakeResponse::error(400);
    }
    if (!address.isLoopback())
        return FakeResponse::error(400);

    if (behaviour != Silent) {
        const QByteArray payload = behaviour == WrongText ? QByteArrayLiteral("ok") : QByteArrayLiteral("OK");
        for (int port : ports) {
            socket.writeDatagram(payload, address, quint16(port));
            datagrams.append({address, quint16(port), payload});
        }
    }
    return FakeResponse::json(200, QJsonObject());
}
