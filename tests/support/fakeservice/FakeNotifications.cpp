/*
 * Keeps a list of JSON notifications per account and serves it over three HTTP routes that list,
 * mark as seen and delete. The add methods file an entry under a user id, and the routes reach the
 * same lists through the account that authenticate() finds for the request, so a client sees and
 * changes its own list alone; without such an account the answer is 401. Qt hands out JSON array
 * elements as copies, so an edit takes the object out, changes it and puts it back.
 */
#include "support/fakeservice/FakeNotifications.h"

#include "support/fakeservice/FakeAccounts.h"
#include "support/fakeservice/FakeHttpServer.h"

#include <QDateTime>
#include <QSet>
#include <QUrl>

namespace {
// The notification types asked for with "type[]=<kind>" in the query; empty
// when the query names none.
QSet<QString> requestedKinds(const QByteArray& rawPath)
{
    QSet<QString> kinds;
    const int query = rawPath.indexOf('?');
    if (query < 0)
        return kinds;
    // The key is decoded before it is compared, so "?type[]=invite&type%5B%5D=session" gives both
    // "invite" and "session". A part without '=' is passed over.
    for (const QByteArray& pair : rawPath.mid(query + 1).split('&')) {
        const int equals = pair.indexOf('=');
        if (equals < 0)
            continue;
        if (QUrl::fromPercentEncoding(pair.left(equals)) == QLatin1String("type[]"))
            kinds.insert(QUrl::fromPercentEncoding(pair.mid(equals + 1)));
    }
    return kinds;
}
} // namespace

FakeNotifications::FakeNotifications(FakeHttpServer* server, FakeAccounts* accounts, QObject* parent)
    : QObject(parent)
    , accounts(accounts)
{
    server->route(
        "GET", QStringLiteral("/me/notifications"), [this](const FakeRequest& r) { return list(r); });
    server->route("PATCH", QStringLiteral("/me/notifications/seen"),
        [this](const FakeRequest& r) { return markSeen(r); });
    server->route("DELETE", QStringLiteral("/me/notifications/{id}"),
        [this](const FakeRequest& r) { return remove(r); });
}

QString FakeNotifications::add(const QString& userId, QJsonObject notification)
{
    // One counter serves all users, so the ids run n1, n2, n3 and an id never names entries of two
    // accounts.
    const QString id = QStringLiteral("n%1").arg(nextId++);
    notification.insert("id", id);
    notification.insert("seen", false);
    notification.insert("created_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    byUser[userId].append(notification);
    return id;
}

QString FakeNotifications::addInviteReceived(const QString& userId, const QJsonObject& invite)
{
    return add(userId, {{"type", "invite:received"}, {"status", "pending"}, {"invite", invite}});
}

QString FakeNotifications::addInviteAccepted(const QString& userId, const QJsonObject& invite)
{
    return add(userId, {{"type", "invite:accepted"}, {"status", "completed"}, {"invite", invite}});
}

QString FakeNotifications::addSessionMissed(const QString& userId, const QString& callerId)
{
    // An unknown caller still leaves a notification, with an empty name.
    const FakeAccounts::Account* caller = accounts->accountById(callerId);
    const QJsonObject contact{
        {"contact_id", callerId}, {"contact", QJsonObject{{"name", caller ? caller->name : QString()}}}};
    return add(userId, {{"type", "session:missed"}, {"status", "completed"}, {"contact", contact}});
}

void FakeNotifications::completeInvite(const QString& inviteId)
{
    // An invitation can have entries in the lists of several users, so all lists are searched. The
    // loop variable is a reference, as the change has to land in the stored array.
    for (QJsonArray& notifications : byUser) {
        for (int i = 0; i < notifications.size(); ++i) {
            QJsonObject notification = notifications.at(i).toObject();
            if (notification.value("invite").toObject().value("id").toString() != inviteId)
                continue;
            notification.insert("status", "completed");
            notifications.replace(i, notification);
        }
    }
}

QJsonArray FakeNotifications::notifications(const QString& userId) const
{
    return byUser.value(userId);
}

FakeResponse FakeNotifications::list(const FakeRequest& request)
{
    const FakeAccounts::Account* account = accounts->authenticate(request);
    if (!account)
        return FakeResponse::error(401);
    const QSet<QString> kinds = requestedKinds(request.rawPath);
    QJsonArray selected;
    for (const QJsonValue& value : byUser.value(account->id)) {
        // The query filters by the part before the colon: "invite:received" and "invite:accepted"
        // both count as "invite".
        const QString kind = value.toObject().value("type").toString().section(QLatin1Char(':'), 0, 0);
        if (kinds.isEmpty() || kinds.contains(kind))
            selected.append(value);
    }
    return FakeResponse::json(200, selected);
}

FakeResponse FakeNotifications::markSeen(const FakeRequest& request)
{
    const FakeAccounts::Account* account = accounts->authenticate(request);
    if (!account)
        return FakeResponse::error(401);
    // An account without notifications gets an empty list created here, and so the answer is an
    // empty array rather than an error.
    QJsonArray& notifications = byUser[account->id];
    for (int i = 0; i < notifications.size(); ++i) {
        QJsonObject notification = notifications.at(i).toObject();
        notification.insert("seen", true);
        notifications.replace(i, notification);
    }
    return FakeResponse::json(200, notifications);
}

FakeResponse FakeNotifications::remove(const FakeRequest& request)
{
    const FakeAccounts::Account* account = accounts->authenticate(request);
    if (!account)
        return FakeResponse::error(401);
    const QString id = request.parameters.value(QStringLiteral("id"));
    QJsonArray& notifications = byUser[account->id];
    for (int i = 0; i < notifications.size(); ++i) {
        // Only the caller's own list is searched, so the id of someone else's notification ends in
        // 404. Returning right after the removal also means the shifted indexes are not used
        // again.
        if (notifications.at(i).toObject().value("id").toString() == id) {
            notifications.removeAt(i);
            return FakeResponse::json(200, QJsonObject{});
        }
    }
    return FakeResponse::error(404);
}
