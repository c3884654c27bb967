/*
 * Holds the profile values that bindings show and carries changes of them to the service. Text
 * changes go out as a PATCH and a picture as an upload; both end in updateMeReplyHandler, which
 * first sends any waiting fields, then either reports a failure or fetches the profile and starts
 * the refresh timer. A changed name or company reaches the local copy only through that fetch, not
 * when the change is asked for.
 */
#include "service/User.h"

#include "app/Logger.h"
#include "service/ServerClient.h"
#include "service/UserId.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QUrl>

namespace {
// Bindings build the picture address from the id; blanking it for a moment
// after an update makes them fetch the new picture.
constexpr int refreshDelayMs = 1000;
} // namespace

User::User(QObject* parent)
    : QObject(parent)
{
    refreshTimer.setSingleShot(true);
    refreshTimer.setInterval(refreshDelayMs);
    connect(&refreshTimer, &QTimer::timeout, this, &User::refreshId);
}

// Stores and announces without comparing, as do the setters for name, email and company; only the
// local copy changes and nothing is sent to the service.
void User::setId(const QString& id)
{
    userId = id;
    Q_EMIT idChanged();
}

void User::setName(const QString& name)
{
    userName = name;
    Q_EMIT nameChanged();
}

void User::setEmail(const QString& email)
{
    userEmail = email;
    Q_EMIT emailChanged();
}

void User::setCompany(const QString& company)
{
    userCompany = company;
    Q_EMIT companyChanged();
}

void User::setToken(const QString& token)
{
    accessToken = token;
}

QString User::localPath(const QString& file)
{
    if (file.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(file).toLocalFile();
    return file;
}

void User::updateName(const QString& name)
{
    updateMe({{QStringLiteral("name"), name}});
}

void User::updateCompany(const QString& company)
{
    updateMe({{QStringLiteral("company"), company}});
}

void User::updateMe(const QJsonObject& body)
{
    if (updateInFlight) {
        // Fields are merged key by key: name "A", then name "B", then company "C" leave one
        // waiting body with name "B" and company "C".
        for (auto it = body.constBegin(); it != body.constEnd(); ++it)
            waitingUpdate.insert(it.key(), it.value());
        return;
    }
    QNetworkReply* reply
        = ServerClient::instance()->request(ServerClient::Patch, QStringLiteral("/me/"), body, true);
    updateInFlight = reply;
    connect(reply, &QNetworkReply::finished, this, &User::updateMeReplyHandler);
}

void User::upload(const QString& file)
{
    // The reply is not recorded in updateInFlight, so a picture can be under way beside a text
    // change and neither waits for the other.
    QNetworkReply* reply
        = ServerClient::instance()->upload(QStringLiteral("/me/picture"), localPath(file), true);
    if (reply)
        connect(reply, &QNetworkReply::finished, this, &User::updateMeReplyHandler);
}

void User::updateMeReplyHandler()
{
    QNetworkReply* reply = ServerClient::endedReply(sender());
    if (!reply)
        return;
    if (reply == updateInFlight) {
        // Must be cleared before updateMe runs, which would otherwise put the fields straight back
        // into waitingUpdate. This comes before the error test, so a failed update still lets the
        // waiting one go out. An upload's reply does not match and leaves the queue alone.
        updateInFlight = nullptr;
        if (!waitingUpdate.isEmpty()) {
            const QJsonObject next = waitingUpdate;
            waitingUpdate = QJsonObject();
            updateMe(next);
        }
    }
    if (reply->error() != QNetworkReply::NoError) {
        const int status = ServerClient::httpStatus(reply);
        // The time-out is tested first, because a call that got no answer can also have status 0
        // and would then be reported as unreachable.
        const QString reason = ServerClient::timedOut(reply)
            ? QStringLiteral("the service did not answer in time")
            : status == 0 ? QStringLiteral("the service could not be reached")
                          : QStringLiteral("the service answered with status %1").arg(status);
        const QString message = QStringLiteral("Your profile change could not be saved: %1.").arg(reason);
        Logger::instance()->setConsole(QStringLiteral("User - %1").arg(message));
        Q_EMIT updateFailed(message);
        return;
    }
    // The last change of a burst brings the service's values; earlier ones
    // would only show what is about to be replaced.
    if (!updateInFlight)
        fetchProfile();
    // Starting a running timer begins its 1000 ms anew, so successes less than a second apart
    // blank the id once, after the last of them.
    refreshTimer.start();
}

// The service's own values of what was just changed, at once rather than at
// the next sign-in.
void User::fetchProfile()
{
    QNetworkReply* reply
        = ServerClient::instance()->request(ServerClient::Get, QStringLiteral("/me"), {}, true);
    connect(reply, &QNetworkReply::finished, this, &User::fetchProfileReplyHandler);
}

void User::fetchProfileReplyHandler()
{
    QNetworkReply* reply = ServerClient::endedReply(sender());
    if (!reply)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        Logger::instance()->setConsole(QStringLiteral("User - Couldn't fetch the profile after a change (%1)")
                                           .arg(ServerClient::httpStatus(reply)));
        return;
    }
    const QJsonObject profile = ServerClient::replyObject(reply);
    // An answer for another account (a token replaced meanwhile) is not ours.
    if (UserId::fromJson(profile.value(QStringLiteral("id"))) != userId)
        return;
    const QString name = profile.value(QStringLiteral("name")).toString();
    const QString email = profile.value(QStringLiteral("email")).toString();
    const QString company = profile.value(QStringLiteral("company")).toString();
    // The setters announce even an equal value, so the comparison keeps unchanged fields from
    // notifying their bindings.
    if (name != userName)
        setName(name);
    if (email != userEmail)
        setEmail(email);
    if (company != userCompany)
        setCompany(company);
}

void User::refreshId()
{
    // Copied first, because the next call overwrites userId. Each setId emits idChanged, so
    // bindings see an empty id and then the same id again.
    const QString id = userId;
    setId(QString());
    setId(id);
}
