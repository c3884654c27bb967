/*
 * Routes sessions over the event channel: each frame is traced to a user by its token, and its
 * action creates, joins, rejects, invites into or leaves a session in the map of running ones.
 * handle() also notes which connections speak for a user, and sendTo() pushes to just those, so a
 * user who has not yet sent a frame with a known token receives nothing. When a user's last
 * connection closes a timer starts, and its expiry goes through the same leave() as a client's own
 * request.
 */
#include "support/fakeservice/FakeSessions.h"

#include "support/fakeservice/FakeAccounts.h"

#include <QJsonArray>

namespace {
const QStringList endpointKeys{"local_address", "local_port", "local_video_port", "local_control_port",
    "public_address", "public_port", "public_video_port", "public_control_port"};

QString text(const QJsonValue& value)
{
    // An id may arrive as a JSON string or number. QJsonValue::toString() would give an empty
    // string for a number, while the variant turns 7 into "7".
    return value.toVariant().toString();
}
} // namespace

FakeSessions::FakeSessions(FakeEventChannel* events, FakeAccounts* accountsArea, QObject* parent)
    : QObject(parent)
    , channel(events)
    , accounts(accountsArea)
{
    connect(channel, &FakeEventChannel::frameReceived, this, &FakeSessions::handle);
    connect(channel, &FakeEventChannel::clientDisconnected, this, &FakeSessions::connectionClosed);
}

// A user whose last connection closed gets the grace to come back.
void FakeSessions::connectionClosed(int connection)
{
    for (auto user = connectionsOf.begin(); user != connectionsOf.end(); ++user) {
        // The count tells whether this connection spoke for the user. Without it, each closing
        // connection would start a grace for users whose list was already empty.
        if (user->removeAll(connection) > 0 && user->isEmpty())
            departAfterGrace(user.key());
    }
}

void FakeSessions::departAfterGrace(const QString& userId)
{
    // A grace that is running keeps its first deadline.
    if (departures.contains(userId))
        return;
    auto* grace = new QTimer(this);
    grace->setSingleShot(true);
    connect(grace, &QTimer::timeout, this, [this, userId, grace] {
        // The entry goes before the timer is deleted, so handle() cannot take a timer that is on
        // its way out.
        departures.remove(userId);
        grace->deleteLater();
        if (!connectionsOf.value(userId).isEmpty())
            return;
        // leave() erases a session that has become empty from running, so the ids are gathered
        // first and the map is not changed while it is iterated.
        QStringList left;
        for (const Session& session : qAsConst(running)) {
            if (session.members.contains(userId))
                left.append(session.id);
        }
        for (const QString& id : qAsConst(left))
            leave(userId, QJsonObject{{"session_id", id}});
    });
    departures.insert(userId, grace);
    grace->start(departureGraceMs);
}

void FakeSessions::handle(const FakeEventChannel::Frame& frame)
{
    const QJsonObject message = frame.json();
    const FakeAccounts::Account* account = accounts->accountForToken(message.value("token").toString());
    if (!account)
        return;
    const QString userId = account->id;
    QList<int>& own = connectionsOf[userId];
    if (!own.contains(frame.connection))
        own.append(frame.connection);
    // Back within the grace: the member stays.
    if (QTimer* grace = departures.take(userId)) {
        grace->stop();
        grace->deleteLater();
    }

    const QString action = message.value("action").toString();
    const QJsonObject payload = message.value("payload").toObject();
    // This comes after the bookkeeping above, so even a withheld action registers the connection
    // and ends a running grace.
    if (withheldActions.contains(action))
        return;
    if (action == "create_session")
        create(userId, payload);
    else if (action == "join_session")
        join(userId, payload);
    else if (action == "reject_invitation")
        reject(userId, payload);
    else if (action == "invite_to_session")
        invite(userId, payload);
    else if (action == "leave_session")
        leave(userId, payload);
    else if (action == "report_metrics") {
        QJsonObject report = payload;
        report.insert("from", userId);
        reports.append(report);
    }
}

QString FakeSessions::nameOf(const QString& userId) const
{
    const FakeAccounts::Account* account = accounts->accountById(userId);
    return account ? account->name : QString();
}

void FakeSessions::sendTo(const QString& userId, const QString& event, const QJsonObject& payload)
{
    for (int connection : connectionsOf.value(userId))
        channel->pushTo(connection, event, payload);
}

void FakeSessions::invitation(const Session& session, const QString& inviterId, const QString& to)
{
    sendTo(to, "session_invitation",
        QJsonObject{{"invited_by", QJsonObject{{"id", inviterId}, {"name", nameOf(inviterId)}}},
            {"session_id", session.id}, {"session_title", session.title},
            {"properties", session.properties}});
}

void FakeSessions::create(const QString& userId, const QJsonObject& payload)
{
    Session session;
    session.id = QStringLiteral("session-%1").arg(nextSession++);
    session.ownerId = userId;
    session.title = payload.value("title").toString();
    session.properties = payload.value("properties").toObject();
    for (const QJsonValue& invitee : payload.value("invites").toArray())
        session.invited.append(text(invitee));
    running.insert(session.id, session);
    // The owner is invited like the others but is not a member yet; it becomes one through its own
    // "join_session".
    invitation(session, userId, userId);
    for (const QString& invitee : qAsConst(session.invited))
        invitation(session, userId, invitee);
}

void FakeSessions::join(const QString& userId, const QJsonObject& payload)
{
    auto found = running.find(text(payload.value("session_id")));
    // A repeated join by a member is ignored, so members holds each user once.
    if (found == running.end() || found->members.contains(userId))
        return;
    Session& session = *found;
    session.invited.removeAll(userId);
    // Stored before the events are built, because joined() reads the joiner's payload from here.
    session.joins.insert(userId, payload);

    const auto joined = [&](const QString& memberId) {
        const QJsonObject join = session.joins.value(memberId);
        QJsonObject event{{"user_id", memberId}, {"user_name", nameOf(memberId)},
            {"version", join.value("version")}, {"stereo", join.value("stereo")}};
        // Inserting an undefined value into a QJsonObject leaves the key out, so what a member did
        // not send is missing from the event too.
        for (const QString& key : endpointKeys)
            event.insert(key, join.value(key));
        return event;
    };
    // With A and B inside and C joining, A and B each hear of C, and C hears of A and B. C is
    // appended after the loop, or it would be told of itself.
    for (const QString& member : qAsConst(session.members)) {
        sendTo(member, "participant_joined", joined(userId));
        sendTo(userId, "participant_joined", joined(member));
    }
    session.members.append(userId);
}

void FakeSessions::reject(const QString& userId, const QJsonObject& payload)
{
    auto found = running.find(text(payload.value("session_id")));
    if (found == running.end())
        return;
    found->invited.removeAll(userId);
    const QJsonObject event{{"user_id", userId}, {"reason", payload.value("reason")}};
    QStringList told = found->members;
    // The owner hears of a rejection even when it is not a member at the moment, and once only
    // when it is.
    if (!told.contains(found->ownerId))
        told.append(found->ownerId);
    for (const QString& member : qAsConst(told))
        sendTo(member, "session_invitation_rejected", event);
}

void FakeSessions::invite(const QString& userId, const QJsonObject& payload)
{
    auto found = running.find(text(payload.value("session_id")));
    if (found == running.end() || !found->members.contains(userId))
        return;
    const QString invitee = text(payload.value("user_id"));
    // Inviting the same user again sends another invitation but lists the user once.
    if (!found->invited.contains(invitee))
        found->invited.append(invitee);
    invitation(*found, userId, invitee);
}

void FakeSessions::leave(const QString& userId, const QJsonObject& payload)
{
    auto found = running.find(text(payload.value("session_id")));
    // The removal count is 0 for someone who is not a member, and nothing is sent then. The leaver
    // is already out of the list when the others are told.
    if (found == running.end() || !found->members.removeAll(userId))
        return;
    found->joins.remove(userId);
    for (const QString& member : qAsConst(found->members))
        sendTo(member, "participant_left", QJsonObject{{"user_id", userId}});
    // Erasing comes last, since found is used up to here.
    if (found->members.isEmpty())
        running.erase(found);
}
