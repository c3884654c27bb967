#pragma once

#include "support/fakeservice/FakeRequest.h"
#include "support/fakeservice/FakeResponse.h"

#include <QHash>
#include <QObject>
#include <QString>

class FakeHttpServer;

// The account part of the fake service: sign-up, sign-in with access tokens,
// recovery, sign-out, the profile ("/me", "/me/") and profile pictures.
class FakeAccounts : public QObject
{
    Q_OBJECT

public:
    struct Account
    {
        QString id;
        QString name;
        QString email;
        QString company;
        QString password;
        QByteArray picture;
        QByteArray pictureType;
    };

    explicit FakeAccounts(FakeHttpServer* server, QObject* parent = nullptr);

    // Adds an account directly and returns its id.
    QString addAccount(const QString& name, const QString& email, const QString& password);
    // Signs an account in directly and returns a fresh access token.
    QString issueToken(const QString& email);
    void revokeTokens() { tokens.clear(); }

    bool hasAccount(const QString& email) const { return accounts.contains(email); }
    Account account(const QString& email) const { return accounts.value(email); }

    // The account with the given id, or null.
    const Account* accountById(const QString& id) const;

    // The account an access token was issued for, or null.
    const Account* accountForToken(const QString& token) const;

    // The account of the request's bearer token, or null.
    const Account* authenticate(const FakeRequest& request) const;

private:
    FakeResponse signup(const FakeRequest& request);
    FakeResponse signin(const FakeRequest& request);
    FakeResponse recover(const FakeRequest& request);
    FakeResponse signout(const FakeRequest& request);
    FakeResponse me(const FakeRequest& request);
    FakeResponse updateMe(const FakeRequest& request);
    FakeResponse uploadPicture(const FakeRequest& request);
    FakeResponse picture(const FakeRequest& request);

    static QJsonObject profile(const Account& account);

    QHash<QString, Account> accounts; // by e-mail address
    QHash<QString, QString> tokens; // token -> e-mail address
    int nextId = 1;
};
