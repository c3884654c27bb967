#include "service/NotificationsManager.h"

#include "service/ServerClient.h"

#include <QJsonDocument>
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
    if (!user())
        return;
    QNetworkReply* reply = ServerClient::instance()->request(ServerClient::Get,
        QStringLiteral("/me/notifications?type[]=invite&type[]=session"), QJsonObject(), true);
    tagForCurrentUser(reply);
    connect(reply, &QNetworkReply::finished, this, &NotificationsManager::fetchNotificationsReplyHandler);
}

void NotificationsManager::markNotificationsAsSeen()
{
    // The service answers with the updated list.
    QNetworkReply* reply = ServerClient::instance()->request(
        ServerClient::Patch, QStringLiteral("/me/notifications/seen"), QJsonObject(), true);
    tagForCurrentUser(reply);
    connect(reply, &QNetworkReply::finished, this, &NotificationsManager::fetchNotificationsReplyHandler);
}

void NotificationsManager::deleteNotification(const QString& notification_id)
{
    QNetworkReply* reply = ServerClient::instance()->request(ServerClient::Delete,
        QStringLiteral("/me/notifications/%1").arg(ServerClient::pathSegment(notification_id)), QJsonObject(),
        true);
    tagForCurrentUser(reply);
    connect(reply, &QNetworkReply::finished, this, &NotificationsManager::deleteNotificationReplyHandler);
    Q_EMIT notificationDeleted(notification_id);
}

void NotificationsManager::fetchNotificationsReplyHandler()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError || !isForCurrentUser(reply))
        return;
    // A body that is not a JSON array reads as an empty list.
    apply(QJsonDocument::fromJson(reply->readAll()).array());
}

void NotificationsManager::apply(const QJsonArray& notifications)
{
    list = notifications;
    int count = 0;
    for (const QJsonValue& notification : notifications) {
        if (!notification.toObject().value(QStringLiteral("seen")).toBool(false))
            ++count;
    }
    if (count != unseen) {
        unseen = count;
        Q_EMIT badgeChanged();
    }
    Q_EMIT notificationsChanged();
}

void NotificationsManager::deleteNotificationReplyHandler()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply->error() == QNetworkReply::NoError && isForCurrentUser(reply))
        fetchNotifications();
}
