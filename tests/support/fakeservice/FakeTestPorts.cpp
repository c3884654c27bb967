#include "support/fakeservice/FakeTestPorts.h"

#include "support/fakeservice/FakeAccounts.h"
#include "support/fakeservice/FakeHttpServer.h"

namespace {
// A port of the body: an integral JSON number in 1 to 65535, else 0.
quint16 portOf(const QJsonObject& body, const char* key)
{
    const QJsonValue value = body.value(QLatin1String(key));
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number != static_cast<int>(number) || number < 1 || number > 65535)
        return 0;
    return static_cast<quint16>(number);
}
} // namespace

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
    const quint16 ports[] = {
        portOf(body, "public_port"), portOf(body, "public_video_port"), portOf(body, "public_control_port")};
    if (!address.isLoopback() || !ports[0] || !ports[1] || !ports[2])
        return FakeResponse::error(400);

    if (behaviour != Silent) {
        const QByteArray payload = behaviour == WrongText ? QByteArrayLiteral("ok") : QByteArrayLiteral("OK");
        for (quint16 port : ports) {
            socket.writeDatagram(payload, address, port);
            datagrams.append({address, port, payload});
        }
    }
    return FakeResponse::json(200, QJsonObject());
}
