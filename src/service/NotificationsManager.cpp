/*
 * Mirrors the service's notification list and derives the unseen count from it. Requests go
 * through send(), which tags each reply for the current user; the reply handlers then act only on
 * replies that succeededForCurrentUser() accepts. A fetched list, or the empty one of a sign-out,
 * enters through apply(), which replaces the old list whole.
 */
#include "service/NotificationsManager.h"

#include "service/ServerClient.h"

#include <QJsonObject>
#include <QNetworkReply>

NotificationsManager::NotificationsManager(QObject* parent)
    : Manager(parent)
{
}

void NotificationsManager::setUser(User* user)
{
    Manager::setUser(user);
    // The signed-out user's notifications must not outlive the sign-out.
    if (!user)
        apply(QJsonArray());
}

void NotificationsManager::timerEvent(QTimerEvent*)
{
    if (user() && !activeSession())
        fetchNotifications();
}

void NotificationsManager::fetchNotifications()
{
    // The timer checks this already, but the delete handler calls here directly; such a fetch also
    // runs during a session.
    if (!user())
        return;
    send(ServerClient::Get, QStringLiteral("/me/notifications?type[]=invite&type[]=session"),
        &NotificationsManager::fetchNotificationsReplyHandler);
}

void NotificationsManager::send(
    ServerClient::Verb verb, const QString& path, void (NotificationsManager::*handler)())
{
    // Every call carries an empty object, which a GET does not send.
    QNetworkReply* reply = ServerClient::instance()->request(verb, path, QJsonObject(), true);
    tagForCurrentUser(reply);
    connect(reply, &QNetworkReply::finished, this, handler);
}

void NotificationsManager::markNotificationsAsSeen()
{
    // The service answers with the updated list.
    send(ServerClient::Patch, QStringLiteral("/me/notifications/seen"),
        &NotificationsManager::fetchNotificationsReplyHandler);
}

void NotificationsManager::deleteNotification(const QString& notification_id)
{
    send(ServerClient::Delete,
        QStringLiteral("/me/notifications/%1").arg(ServerClient::pathSegment(notification_id)),
        &NotificationsManager::deleteNotificationReplyHandler);
    // Emitted before the service has answered: the list still holds the entry until a later fetch
    // replaces it.
    Q_EMIT notificationDeleted(notification_id);
}

void NotificationsManager::fetchNotificationsReplyHandler()
{
    // A body that is not a JSON array reads as an empty list.
    QNetworkReply* reply = ServerClient::endedReply(sender());
    if (reply && succeededForCurrentUser(reply))
        apply(ServerClient::replyArray(reply));
}

void NotificationsManager::apply(const QJsonArray& notifications)
{
    list = notifications;
    int count = 0;
    for (const QJsonValue& notification : notifications) {
        // An entry without a boolean "seen" counts as unseen: seen values true, false and missing
        // give 2.
        if (!notification.toObject().value(QStringLiteral("seen")).toBool(false))
            ++count;
    }
    if (count != unseen) {
        // Stored before the signal, so a slot reading badge() gets the new count.
        unseen = count;
        Q_EMIT badgeChanged();
    }
    Q_EMIT notificationsChanged();
}

void NotificationsManager::deleteNotificationReplyHandler()
{
    QNetworkReply* reply = ServerClient::endedReply(sender());
    if (reply && succeededForCurrentUser(reply))
        fetchNotifications();
}
