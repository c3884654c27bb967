#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QNetworkReply;

// The signed-in user's profile. Changes of name, company and picture go to
// the service; once one is taken, the profile is fetched again, so that the
// service's values show at once, and one that fails is announced with
// updateFailed. One profile update is in flight at a time: what is asked for
// meanwhile waits, a later value of a field replacing an earlier one, and goes
// out when the reply ends, so the service keeps the last value whatever the
// order of replies.
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString company READ company WRITE setCompany NOTIFY companyChanged)
    Q_PROPERTY(QString token READ token WRITE setToken)

public:
    explicit User(QObject* parent = nullptr);

    QString id() const { return userId; }
    QString name() const { return userName; }
    QString email() const { return userEmail; }
    QString company() const { return userCompany; }
    QString token() const { return accessToken; }

    void setId(const QString& id);
    void setName(const QString& name);
    void setEmail(const QString& email);
    void setCompany(const QString& company);
    // Set once, before the user is handed out; announces nothing.
    void setToken(const QString& token);

    // The local path of what the profile page hands over: a file URL is
    // converted by the URL itself, anything else is taken as a path.
    static QString localPath(const QString& file);

public Q_SLOTS:
    void updateName(const QString& name);
    void updateCompany(const QString& company);
    void upload(const QString& file);
    void updateMeReplyHandler();

Q_SIGNALS:
    void idChanged();
    void nameChanged();
    void emailChanged();
    void companyChanged();
    void tokenChanged();
    // A change of name, company or picture that the service did not take.
    void updateFailed(const QString& message);

private:
    void updateMe(const QJsonObject& body);
    void refreshId();
    void fetchProfile();
    void fetchProfileReplyHandler();

    QString userId;
    QString userName;
    QString userEmail;
    QString userCompany;
    QString accessToken;
    QTimer refreshTimer;
    QPointer<QNetworkReply> updateInFlight;
    QJsonObject waitingUpdate;
};
