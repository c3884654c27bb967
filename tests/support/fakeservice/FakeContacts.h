#pragma once

#include "support/fakeservice/FakeRequest.h"
#include "support/fakeservice/FakeResponse.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class FakeAccounts;
class FakeHttpServer;
class FakeNotifications;

// The contacts part of the fake service: each account's contacts with their
// presence ("/me/contacts"), invitations by e-mail address between accounts
// ("/me/invites") and their acceptance, and deleting a contact. An account is
// online while its event channel is connected; the channel reports that
// through setOnline.
class FakeContacts : public QObject
{
    Q_OBJECT

public:
    FakeContacts(FakeHttpServer* server, FakeAccounts* accounts, FakeNotifications* notifications,
        QObject* parent = nullptr);

    void setOnline(const QString& userId, bool online);
    bool isOnline(const QString& userId) const { return online.contains(userId); }
    void setInSession(const QString& userId, bool inSession);

    // Makes two accounts contacts directly and returns the relation's id.
    QString addContact(const QString& userId, const QString& otherId);
    bool areContacts(const QString& userId, const QString& otherId) const;

private:
    struct Relation
    {
        QString id;
        QString first;
        QString second;
    };
    struct Invite
    {
        QString id;
        QString from;
        QString to;
        bool accepted = false;
    };

    FakeResponse contacts(const FakeRequest& request);
    FakeResponse invite(const FakeRequest& request);
    FakeResponse accept(const FakeRequest& request);
    FakeResponse remove(const FakeRequest& request);

    QJsonObject inviteJson(const Invite& invite) const;
    QJsonObject person(const QString& userId) const;

    FakeAccounts* accounts;
    FakeNotifications* notifications;
    QList<Relation> relations;
    QList<Invite> invites;
    QSet<QString> online;
    QSet<QString> inSession;
    int nextId = 1;
};
