#pragma once

#include "support/fakeservice/FakeAccounts.h"
#include "support/fakeservice/FakeClientInfo.h"
#include "support/fakeservice/FakeContacts.h"
#include "support/fakeservice/FakeEventChannel.h"
#include "support/fakeservice/FakeHttpServer.h"
#include "support/fakeservice/FakeNotifications.h"
#include "support/fakeservice/FakeSessions.h"
#include "support/fakeservice/FakeTestPorts.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>

// The whole loopback double of the online service: one HTTP server on
// 127.0.0.1 and one object per area of the service's contract, each adding
// its routes and keeping its state in memory.
class FakeService : public QObject
{
    Q_OBJECT

public:
    explicit FakeService(QObject* parent = nullptr);

    bool listen(quint16 port = 0) { return server.listen(port); }
    QString url() const { return server.url(); }

    FakeHttpServer& http() { return server; }
    FakeAccounts& accounts() { return accountsArea; }
    FakeClientInfo& clientInfo() { return clientInfoArea; }
    FakeEventChannel& events() { return eventChannel; }
    FakeTestPorts& testPorts() { return testPortsArea; }
    FakeContacts& contacts() { return contactsArea; }
    FakeNotifications& notifications() { return notificationsArea; }
    FakeSessions& sessions() { return sessionRouting; }

    // The payload of the first "join_session" that the user sent on the event
    // channel; empty when none came.
    QJsonObject joinOf(const QString& userId);

private:
    FakeHttpServer server;
    FakeAccounts accountsArea{&server};
    FakeClientInfo clientInfoArea{&server};
    FakeEventChannel eventChannel{&server};
    FakeTestPorts testPortsArea{&server, &accountsArea};
    FakeNotifications notificationsArea{&server, &accountsArea};
    FakeContacts contactsArea{&server, &accountsArea, &notificationsArea};
    QHash<int, QString> channelAccounts; // open event-channel connection -> account id
    FakeSessions sessionRouting{&eventChannel, &accountsArea};
};
