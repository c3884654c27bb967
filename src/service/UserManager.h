#pragma once

#include "service/Manager.h"
#include "service/TokenStore.h"

#include <QString>

class QNetworkReply;

// Signs a user up, in and out, asks for password-recovery mails, restores the
// stored access token at start and fetches the signed-in user's profile.
class UserManager : public Manager
{
    Q_OBJECT
    Q_PROPERTY(bool logging READ logging WRITE setLogging NOTIFY loggingChanged)

public:
    explicit UserManager(QObject* parent = nullptr);

    // Restores the stored token, asks for the service's version and, with a
    // token, fetches the user. Run once when the interface is ready.
    void start();

    bool logging() const { return pending; }
    void setLogging(bool logging);

    // The error text for the HTTP status of a failed sign-in or sign-up
    // (0 when the service could not be reached).
    static QString reportStatus(int status);

public Q_SLOTS:
    void signin(const QString& email, const QString& password);
    void signup(const QString& name, const QString& email, const QString& password);
    void recover(const QString& email);
    void logout();

    // Fetches the user again when the last fetch with a stored token failed
    // for any reason but the service rejecting the token. Called when the
    // service is reachable again.
    void retryFetchUser();

Q_SIGNALS:
    void info(const QString& infoString);
    void error(const QString& errorString);
    void loggingChanged();

private Q_SLOTS:
    void getVersionReplyHandler();
    void getUserReplyHandler();
    void logoutReplyHandler();

private:
    void tokenRestored(const QString& stored);
    void fetchUser();
    void eraseStoredToken();
    void handleSigninReply(QNetworkReply* reply);
    void handleSignupReply(QNetworkReply* reply);
    void handleRecoverReply(QNetworkReply* reply, const QString& email);

    QString token;
    bool pending = false;
    bool fetchFailed = false;
    TokenStore tokenStore;
};
