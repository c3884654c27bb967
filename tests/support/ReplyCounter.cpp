#include "support/ReplyCounter.h"

#include "service/ServerClient.h"

#include <QDeadlineTimer>
#include <QNetworkReply>

namespace {
QNetworkAccessManager* registered()
{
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
        if (deadline.hasExpired() || !ended.wait(int(qMax<qint64>(1, deadline.remainingTime()))))
            return ended.count() >= total;
    }
    return true;
}
