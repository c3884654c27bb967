/*
 * Counts finished signals of the network access manager that ServerClient uses. Counting begins at
 * construction, so create the counter before the request whose end it should see.
 */
#include "support/ReplyCounter.h"

#include "service/ServerClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkReply>

namespace {
QNetworkAccessManager* registered()
{
    // QSignalSpy needs the argument type registered to record it, so this runs before the spy is
    // built.
    qRegisterMetaType<QNetworkReply*>();
    return ServerClient::instance()->networkAccess();
}
} // namespace

ReplyCounter::ReplyCounter()
    : ended(registered(), &QNetworkAccessManager::finished)
{
}

bool ReplyCounter::waitFor(int total, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (ended.count() < total) {
        // wait() returns after new signals, perhaps too few, hence the loop; it gets at least 1
        // ms.
        if (deadline.hasExpired() || !ended.wait(int(qMax<qint64>(1, deadline.remainingTime()))))
            return ended.count() >= total;
    }
    return true;
}

bool ReplyCounter::waitForIdle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        bool running = false;
        const auto replies = registered()->findChildren<QNetworkReply*>();
        for (const QNetworkReply* reply : replies)
            running = running || reply->isRunning();
        if (!running)
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}
