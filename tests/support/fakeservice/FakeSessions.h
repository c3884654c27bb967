#pragma once

#include "support/fakeservice/FakeEventChannel.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

class FakeAccounts;

// The session routing of the fake service, driven by the actions that arrive on
// the event channel: "create_session" makes a session and invites the owner (the
// echo) and the invitees; "join_session" tells the members of the joiner and the
// joiner of the members; rejections, invitations into a running session and
// departures reach the others as the matching events. "report_metrics" is kept.
// As the real service does, a member whose event channel stays closed (its
// process died, its network went) for the departure grace leaves its sessions,
// and the others are told with "participant_left"; a connection that speaks
// for the member within the grace keeps it in.
class FakeSessions : public QObject
{
    Q_OBJECT

public:
    // How long a member may stay without an open channel.
    static constexpr int defaultDepartureGraceMs = 10000;

    struct Session
    {
        QString id;
        QString ownerId;
        QString title;
        QJsonObject properties;
        QStringList invited;
        QStringList members; // in the order they joined
        QHash<QString, QJsonObject> joins; // each member's "join_session" payload
    };

    FakeSessions(FakeEventChannel* channel, FakeAccounts* accounts, QObject* parent = nullptr);

    QList<Session> sessions() const { return running.values(); }
    Session session(const QString& id) const { return running.value(id); }
    // The "report_metrics" payloads, each with the reporting user as "from".
    QList<QJsonObject> metrics() const { return reports; }
    // Leaves this action unanswered from now on (a service that lost track of
    // the client), or answers it again.
    void setWithheld(const QString& action, bool withheld)
    {
        if (withheld)
            withheldActions.insert(action);
        else
            withheldActions.remove(action);
    }

    void setDepartureGrace(int ms) { departureGraceMs = ms; }
    int departureGrace() const { return departureGraceMs; }

private:
    void connectionClosed(int connection);
    void departAfterGrace(const QString& userId);
    void handle(const FakeEventChannel::Frame& frame);
    void create(const QString& userId, const QJsonObject& payload);
    void join(const QString& userId, const QJsonObject& payload);
    void reject(const QString& userId, const QJsonObject& payload);
    void invite(const QString& userId, const QJsonObject& payload);
    void leave(const QString& userId, const QJsonObject& payload);
    void invitation(const Session& session, const QString& inviterId, const QString& to);
    QString nameOf(const QString& userId) const;
    void sendTo(const QString& userId, const QString& event, const QJsonObject& payload);

    FakeEventChannel* channel;
    FakeAccounts* accounts;
    QHash<QString, Session> running;
    QHash<QString, QList<int>> connectionsOf; // user id -> connections that spoke for them
    QList<QJsonObject> reports;
    int nextSession = 1;
    QSet<QString> withheldActions;
    int departureGraceMs = defaultDepartureGraceMs;
    QHash<QString, QTimer*> departures; // user id -> its grace, while running
};
