/*
 * Takes an account through its calls to the service: restoring a stored token, signing in and up,
 * password recovery and signing out. A restored token and a fresh sign-in both lead to
 * fetchUser(), whose answer builds the User and hands it to setUser(). The token member is the
 * state these steps share: it has to be set before fetchUser() runs, since a profile answer counts
 * only while the token it was asked with is still the current one. Answers arrive later through
 * each reply's finished signal, so a sign-in may well end before the token store has been read.
 */
#include "service/UserManager.h"

#include "app/Logger.h"
#include "service/ServerClient.h"
#include "service/User.h"
#include "service/UserId.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSettings>

namespace {
const QString legacyTokenKey = QStringLiteral("userManager/token");
constexpr const char* tokenProperty = "tarvaneToken";
// What the sign-in pages show for a call the service never answered.
const QString noAnswer = QStringLiteral("The service did not answer");

void log(const QString& message)
{
    Logger::instance()->setConsole(QStringLiteral("UserManager - %1").arg(message));
}

// Qt reports an HTTP status of 400 or above as a network error too, so this covers refusals by the
// service as well as broken connections; the handlers tell them apart by status.
bool failed(QNetworkReply* reply)
{
    return reply->error() != QNetworkReply::NoError;
}
} // namespace

UserManager::UserManager(QObject* parent)
    : Manager(parent)
{
    // Connected before start() can call read(), so the result is heard however soon it comes.
    connect(&tokenStore, &TokenStore::readFinished, this, &UserManager::tokenRestored);
}

// One flag serves sign-in, sign-up and recovery: each raises it once its request is made, and the
// matching handler lowers it before emitting the outcome. The signal goes out even when the value
// stays the same.
void UserManager::setLogging(bool logging)
{
    pending = logging;
    Q_EMIT loggingChanged();
}

// Matches exact codes, not ranges: 500 reads as a server error, while 503 falls through to the
// default text.
QString UserManager::reportStatus(int status)
{
    switch (status) {
    case 0:
        return QStringLiteral("You are offline");
    case 400:
        return QStringLiteral("Please review all form fields");
    case 401:
        return QStringLiteral("Invalid credentials");
    case 404:
        return QStringLiteral("Invalid request");
    case 500:
        return QStringLiteral("Server error");
    default:
        return QStringLiteral("Unknown error");
    }
}

void UserManager::start()
{
    tokenStore.read();
}

// Empty text counts as no stored token. The version is asked for either way; the profile only when
// a token was found and no sign-in has set one meanwhile.
void UserManager::tokenRestored(const QString& stored)
{
    QString restored = stored;
    if (restored.isEmpty()) {
        // Earlier installations kept the token in the clear: move it once.
        QSettings settings;
        restored = settings.value(legacyTokenKey).toString();
        if (!restored.isEmpty())
            tokenStore.write(restored);
        settings.remove(legacyTokenKey);
    }

    ServerClient* client = ServerClient::instance();
    QNetworkReply* version
        = client->request(ServerClient::Get, QStringLiteral("/version"), QJsonObject(), true);
    connect(version, &QNetworkReply::finished, this, &UserManager::getVersionReplyHandler);

    // A sign-in that ended while the store was being read wins.
    if (restored.isEmpty() || !token.isEmpty())
        return;
    // Has to come before fetchUser(), which stamps its reply with this member; with an empty token
    // the handler would discard the answer.
    token = restored;
    client->setToken(token);
    fetchUser();
}

void UserManager::fetchUser()
{
    // Lowered while a fetch is under way, so that repeated calls of retryFetchUser() do not pile
    // up requests; a failure that keeps the token raises it again.
    fetchFailed = false;
    QNetworkReply* reply
        = ServerClient::instance()->request(ServerClient::Get, QStringLiteral("/me"), QJsonObject(), true);
    // Tie the answer to the token it was asked with: a sign-out or another
    // sign-in meanwhile makes it stale.
    reply->setProperty(tokenProperty, token);
    connect(reply, &QNetworkReply::finished, this, &UserManager::getUserReplyHandler);
}

void UserManager::retryFetchUser()
{
    if (fetchFailed && !user() && !token.isEmpty())
        fetchUser();
}

void UserManager::getVersionReplyHandler()
{
    // sender() names the reply only while this slot runs from its signal, so the handler cannot be
    // called directly.
    QNetworkReply* reply = ServerClient::endedReply(sender());
    if (!reply)
        return;
    if (failed(reply)) {
        log(QStringLiteral("couldn't get API version"));
        return;
    }
    log(QStringLiteral("API Version: %1")
            .arg(ServerClient::replyObject(reply).value(QStringLiteral("version")).toString()));
}

// An answer has three outcomes: a rejected token is forgotten, any other failure keeps it for
// retryFetchUser(), and a success builds the user.
void UserManager::getUserReplyHandler()
{
    QNetworkReply* reply = ServerClient::endedReply(sender());
    if (!reply)
        return;
    // Checked before the error, so that a late 401 for a previous token cannot end the session of
    // whoever signed in since.
    if (token.isEmpty() || reply->property(tokenProperty).toString() != token)
        return;

    if (failed(reply)) {
        const int status = ServerClient::httpStatus(reply);
        // A 503, for instance, keeps the token and marks the fetch as failed; a 401 goes on to the
        // clearing below.
        if (status != 401 && status != 403) {
            // Offline or a service in trouble says nothing about the token.
            log(QStringLiteral("Couldn't fetch me (%1); keeping the token to try again").arg(status));
            fetchFailed = true;
            return;
        }
        log(QStringLiteral("Couldn't fetch me. Reseting token"));
        // logout() returns at once when no user is set, which is the case when a restored token is
        // refused, so the other branch clears the token itself and sends no sign-out request.
        if (user()) {
            logout();
        } else {
            eraseStoredToken();
            token.clear();
            ServerClient::instance()->setToken(QString());
        }
        return;
    }

    const QJsonObject object = ServerClient::replyObject(reply);
    // Filled in before setUser() passes it on. A field that is missing from the answer becomes
    // empty text, and a numeric id such as 42 becomes "42".
    auto* signedIn = new User(this);
    signedIn->setId(UserId::fromJson(object.value(QStringLiteral("id"))));
    signedIn->setCompany(object.value(QStringLiteral("company")).toString());
    signedIn->setEmail(object.value(QStringLiteral("email")).toString());
    signedIn->setName(object.value(QStringLiteral("name")).toString());
    signedIn->setToken(token);
    setUser(signedIn);
}

// Clears the old plain setting as well as the store; otherwise tokenRestored() could bring a
// discarded token back from there at the next start.
void UserManager::eraseStoredToken()
{
    tokenStore.erase();
    QSettings().remove(legacyTokenKey);
}

void UserManager::signin(const QString& email, const QString& password)
{
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password},
        {QStringLiteral("os"), QStringLiteral("win")}};
    QNetworkReply* reply
        = ServerClient::instance()->request(ServerClient::Post, QStringLiteral("/auth/signin"), body, false);
    // With this as the context object, Qt drops the connection if the manager is destroyed before
    // the answer comes.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { handleSigninReply(reply); });
    setLogging(true);
}

void UserManager::handleSigninReply(QNetworkReply* reply)
{
    // The reply is still emitting its signal, so it must not be deleted on the spot; it stays
    // readable until control is back in the event loop.
    reply->deleteLater();
    setLogging(false);
    if (failed(reply)) {
        if (ServerClient::timedOut(reply))
            log(QStringLiteral("Sign-in got no answer from the service"));
        Q_EMIT error(
            ServerClient::timedOut(reply) ? noAnswer : reportStatus(ServerClient::httpStatus(reply)));
        return;
    }
    // Replacing the token also makes any profile answer still under way for an earlier one stale.
    // Success emits nothing here: the sign-in is complete once fetchUser() has its answer.
    token = ServerClient::replyObject(reply).value(QStringLiteral("access")).toString();
    tokenStore.write(token);
    ServerClient::instance()->setToken(token);
    fetchUser();
}

void UserManager::signup(const QString& name, const QString& email, const QString& password)
{
    const QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("email"), email},
        {QStringLiteral("password"), password}};
    QNetworkReply* reply
        = ServerClient::instance()->request(ServerClient::Post, QStringLiteral("/auth/signup"), body, false);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { handleSignupReply(reply); });
    setLogging(true);
}

// Success yields no token and signs nobody in; the user is only told to look for the mail.
void UserManager::handleSignupReply(QNetworkReply* reply)
{
    reply->deleteLater();
    setLogging(false);
    if (failed(reply)) {
        if (ServerClient::timedOut(reply))
            log(QStringLiteral("Sign-up got no answer from the service"));
        Q_EMIT error(
            ServerClient::timedOut(reply) ? noAnswer : reportStatus(ServerClient::httpStatus(reply)));
        return;
    }
    Q_EMIT info(QStringLiteral("Check your email"));
}

void UserManager::recover(const QString& email)
{
    const QJsonObject body{{QStringLiteral("email"), email}};
    QNetworkReply* reply
        = ServerClient::instance()->request(ServerClient::Post, QStringLiteral("/auth/recover"), body, false);
    // The address is captured by value, so the message names the one this request was made for.
    connect(
        reply, &QNetworkReply::finished, this, [this, reply, email] { handleRecoverReply(reply, email); });
    setLogging(true);
}

// Unlike the other two handlers, gives one text for each kind of failure, timeouts included.
void UserManager::handleRecoverReply(QNetworkReply* reply, const QString& email)
{
    reply->deleteLater();
    setLogging(false);
    if (failed(reply)) {
        Q_EMIT error(QStringLiteral("Failed to process request"));
        return;
    }
    Q_EMIT info(QStringLiteral("Email sent to %1").arg(email));
}

// The sign-out request has to be made while the client still holds the token. The local state is
// then cleared without waiting for the answer, so signing out takes effect offline too.
void UserManager::logout()
{
    if (!user())
        return;
    QNetworkReply* reply = ServerClient::instance()->request(
        ServerClient::Post, QStringLiteral("/auth/signout"), QJsonObject(), true);
    connect(reply, &QNetworkReply::finished, this, &UserManager::logoutReplyHandler);

    setUser(nullptr);
    eraseStoredToken();
    // The signed-out token must not ride along with any later call.
    token.clear();
    fetchFailed = false;
    ServerClient::instance()->setToken(QString());
}

// The local sign-out is already complete, so neither success nor failure is acted on.
void UserManager::logoutReplyHandler()
{
    ServerClient::endedReply(sender());
}
