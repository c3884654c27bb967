#include "service/User.h"

#include "service/ServerClient.h"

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
        updateInFlight = nullptr;
        if (!waitingUpdate.isEmpty()) {
            const QJsonObject next = waitingUpdate;
            waitingUpdate = QJsonObject();
            updateMe(next);
        }
    }
    if (reply->error() != QNetworkReply::NoError)
        return;
    refreshTimer.start();
}

void User::refreshId()
{
    const QString id = userId;
    setId(QString());
    setId(id);
}
