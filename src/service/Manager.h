#pragma once

#include <QObject>

class QNetworkReply;
class User;

// Base of the service-backed managers: holds the signed-in user and whether a
// session is active, and polls the service on a timer of 2000-4999 ms (drawn
// anew at each start so that the managers do not poll in step). Polling pauses
// while a session is active and runs once at once whenever the user changes.
class Manager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(User* user READ user WRITE setUser NOTIFY userChanged)
    Q_PROPERTY(bool activeSession READ activeSession WRITE setActiveSession NOTIFY activeSessionChanged)

public:
    explicit Manager(QObject* parent = nullptr);

    // The interval of the running poll timer, or of the last one started.
    int pollInterval() const { return pollIntervalMs; }
    bool isPolling() const { return polling; }

public Q_SLOTS:
    User* user() const { return currentUser; }
    virtual void setUser(User* user);
    bool activeSession() const { return sessionActive; }
    virtual void setActiveSession(bool active);

Q_SIGNALS:
    void userChanged(User* user);
    void activeSessionChanged();

protected:
    // The poll; also called with a null event when the user changes.
    void timerEvent(QTimerEvent* event) override;

    // Marks a request as made for the current user; a reply that ends after
    // the user has changed (a sign-out, another sign-in) is then recognised as
    // stale by isForCurrentUser and must be dropped.
    void tagForCurrentUser(QObject* reply) const;
    bool isForCurrentUser(const QObject* reply) const;

    // Whether a finished reply ended without error and answers a request made
    // for the current user.
    bool succeededForCurrentUser(const QNetworkReply* reply) const;

    QObject* controller = nullptr;

private:
    void startPolling();

    bool sessionActive = false;
    int pollTimerId = -1;
    int pollIntervalMs = 0;
    bool polling = false;
    User* currentUser = nullptr;
    quint64 userSerial = 0; // counts the changes of user
};
