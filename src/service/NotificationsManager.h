#pragma once

#include "service/Manager.h"
#include "service/ServerClient.h"

#include <QJsonArray>
#include <QString>

// Keeps the signed-in user's notifications (invitations received and accepted,
// missed session calls) as the service lists them, counts the unseen ones for
// the badge, marks them as seen and deletes one on request. Polls only while
// no session is active.
class NotificationsManager : public Manager
{
    Q_OBJECT
    Q_PROPERTY(QJsonArray notifications READ notifications NOTIFY notificationsChanged)
    Q_PROPERTY(int badge READ badge NOTIFY badgeChanged)

public:
    explicit NotificationsManager(QObject* parent = nullptr);

    QJsonArray notifications() const { return list; }
    int badge() const { return unseen; }

    void fetchNotifications();

public Q_SLOTS:
    // A null user (sign-out) empties the list.
    void setUser(User* user) override;

    void markNotificationsAsSeen();
    void deleteNotification(const QString& notification_id);

Q_SIGNALS:
    void notificationsChanged();
    void badgeChanged();
    void notificationDeleted(const QString& notification_id);

protected:
    void timerEvent(QTimerEvent* event) override;

private Q_SLOTS:
    void fetchNotificationsReplyHandler();
    void deleteNotificationReplyHandler();

private:
    void send(ServerClient::Verb verb, const QString& path, void (NotificationsManager::*handler)());
    void apply(const QJsonArray& notifications);

    QJsonArray list;
    int unseen = 0;
};
