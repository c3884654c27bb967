/*
 * Answers three GET routes with JSON built from members that the handlers read when a request
 * arrives, so a value set between two requests shows in the next answer.
 */
#include "support/fakeservice/FakeClientInfo.h"

#include "support/fakeservice/FakeHttpServer.h"

FakeClientInfo::FakeClientInfo(FakeHttpServer* server, QObject* parent)
    : QObject(parent)
{
    server->route("GET", QStringLiteral("/version"), [this](const FakeRequest&) {
        return FakeResponse::json(200, QJsonObject{{"version", version}});
    });
    server->route("GET", QStringLiteral("/client/capabilities"),
        [this](const FakeRequest&) { return FakeResponse::json(200, capabilities); });
    server->route("GET", QStringLiteral("/client/stun"),
        [this](const FakeRequest&) { return FakeResponse::json(200, stun); });
}
