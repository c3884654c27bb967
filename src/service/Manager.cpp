/*
 * Runs the poll timer and tracks the user for the derived managers. Each change of user raises a
 * serial number; requests carry the number they were made under, and a reply counts only while it
 * still matches.
 */
#include "service/Manager.h"

#include "service/User.h"

#include <QNetworkReply>
#include <QVariant>
#include <cstdlib>

namespace {
constexpr int pollBaseMs = 2000;
constexpr int pollSpreadMs = 3000;
constexpr const char* userSerialProperty = "tarvaneUserSerial";
} // namespace

Manager::Manager(QObject* parent)
    : QObject(parent)
    , controller(parent)
{
    startPolling();
}

void Manager::startPolling()
{
    pollIntervalMs = pollBaseMs + std::rand() % pollSpreadMs;
    pollTimerId = startTimer(pollIntervalMs, Qt::CoarseTimer);
    polling = true;
}

void Manager::setUser(User* user)
{
    // The same object is shared by several managers: each asks for its deferred
    // release, and it goes once the current event has been handled.
    if (currentUser && currentUser != user)
        currentUser->deleteLater();
    // Raised before timerEvent below, so that the requests it sends carry the new number.
    if (currentUser != user)
        ++userSerial;
    currentUser = user;
    Q_EMIT userChanged(user);
    timerEvent(nullptr);
}

void Manager::setActiveSession(bool active)
{
    sessionActive = active;
    if (active) {
        if (pollTimerId != -1 && polling)
            killTimer(pollTimerId);
        polling = false;
    } else {
        // Stops a running timer first, so repeated calls with false never leave two timers
        // polling.
        if (polling)
            killTimer(pollTimerId);
        startPolling();
    }
    Q_EMIT activeSessionChanged();
}

void Manager::timerEvent(QTimerEvent*) { }

void Manager::tagForCurrentUser(QObject* reply) const
{
    reply->setProperty(userSerialProperty, userSerial);
}

bool Manager::isForCurrentUser(const QObject* reply) const
{
    const QVariant serial = reply->property(userSerialProperty);
    // A request tagged 1 is stale after a sign-out (2) and a new sign-in (3), even by the same
    // person. An untagged reply is refused as well.
    return currentUser && serial.isValid() && serial.toULongLong() == userSerial;
}

bool Manager::succeededForCurrentUser(const QNetworkReply* reply) const
{
    return reply->error() == QNetworkReply::NoError && isForCurrentUser(reply);
}
