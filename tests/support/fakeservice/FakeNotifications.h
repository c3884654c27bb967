#pragma once

#include "support/fakeservice/FakeRequest.h"
#include "support/fakeservice/FakeResponse.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class FakeAccounts;
class FakeHttpServer;

// The notifications part of the fake service: each account's list
// ("/me/notifications"), marking all as seen and deleting one. The other areas
// add what happens to an account: invitations received and accepted, missed
// session calls.
class FakeNotifications : public QObject
{
    Q_OBJECT

public:
    FakeNotifications(FakeHttpServer* server, FakeAccounts* accounts, QObject* parent = nullptr);

    // "invite:received" for the invitee and "invite:accepted" for the inviter;
    // invite is the invitation as the notification carries it.
    QString addInviteReceived(const QString& userId, const QJsonObject& invite);
    QString addInviteAccepted(const QString& userId, const QJsonObject& invite);
    // "session:missed" for userId: a call from callerId that was not answered.
    QString addSessionMissed(const QString& userId, const QString& callerId);
    // Marks the notifications of an invitation as completed.
    void completeInvite(const QString& inviteId);

    // The account's notifications, oldest first.
    QJsonArray notifications(const QString& userId) const;

private:
    QString add(const QString& userId, QJsonObject notification);
    FakeResponse list(const FakeRequest& request);
    FakeResponse markSeen(const FakeRequest& request);
    FakeResponse remove(const FakeRequest& request);

    FakeAccounts* accounts;
    QHash<QString, QJsonArray> byUser; // account id -> notifications
    int nextId = 1;
};
