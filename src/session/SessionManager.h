#pragma once

#include "audio/SessionAudioSource.h"
#include "session/ParticipantHost.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

class CameraDevice;
class CameraManager;
class Controller;
class DatagramSocket;
class NetworkManager;
class Participant;
class QUdpSocket;
class SocketManager;
class User;

// Runs the one session a signed-in user can be in: turns the invite queue into a
// new session, answers invitations, joins through the event channel once the three
// UDP sockets are bound, keeps the remote participants as the service reports them,
// keeps the owner calling until the first invitee arrives, measures each peer's
// latency over the control socket and reports the metrics when a peer or the user
// leaves. Lives on the GUI thread; owns the socket manager and every participant.
class SessionManager : public QObject, public ParticipantHost, public SessionAudioSource
{
    Q_OBJECT
    Q_PROPERTY(bool activeSession READ activeSession WRITE setActiveSession NOTIFY activeSessionChanged)
    Q_PROPERTY(QString elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(Participant* self READ self NOTIFY selfChanged)
    Q_PROPERTY(QQmlListProperty<Participant> participantsModel READ participantsModel NOTIFY
            participantsModelChanged)
    Q_PROPERTY(QQmlListProperty<QObject> queueModel READ queueModel NOTIFY queueModelChanged)
    Q_PROPERTY(QJsonObject session READ session NOTIFY sessionChanged)
    Q_PROPERTY(QString camera READ camera WRITE setCamera NOTIFY cameraChanged)
    Q_PROPERTY(bool calling READ calling WRITE setCalling NOTIFY callingChanged)
    Q_PROPERTY(bool videoEnabled READ videoEnabled NOTIFY videoEnabledChanged)
    Q_PROPERTY(int videoSource READ videoSource WRITE setVideoSource NOTIFY videoSourceChanged)

public:
    static constexpr int callingTimeoutMs = 30000;
    static constexpr int pingIntervalMs = 1000;
    static constexpr int maxQueued = 2;
    // How long a start waits for the service: the owner for the echo of
    // "create_session", an invitee for the members of the session it joined.
    static constexpr int sessionStartTimeoutMs = 30000;
    // Control datagrams handled in one pass of the event loop; the rest wait
    // for the next pass, so that a flood cannot hold the GUI thread.
    static constexpr int controlDatagramsPerPass = 64;
    // "leave_session" and "report_metrics" kept while the event channel is
    // down, oldest dropped first beyond this.
    static constexpr int maxOwedActions = 64;

    // How a contact of the contact list is looked up by the other user's id.
    using ContactLookup = std::function<QObject*(const QString& userId)>;

    explicit SessionManager(QObject* parent = nullptr);
    ~SessionManager() override;

    bool activeSession() const { return active.load(std::memory_order_relaxed); }
    QString elapsed() const;
    Participant* self() const { return selfParticipant; }
    QQmlListProperty<Participant> participantsModel();
    QQmlListProperty<QObject> queueModel();
    QJsonObject session() const { return sessionObject; }
    bool calling() const { return isCalling; }
    void setCalling(bool calling);
    bool videoEnabled() const { return videoOn; }
    int videoSource() const;
    void setVideoSource(int source);
    User* user() const { return currentUser; }

    // A copy of the remote participants, in the order they joined.
    QList<Participant*> participants() const;
    QList<QObject*> queue() const { return invites; }
    SocketManager* socketManager() const override { return sockets; }
    DatagramSocket* audioSocket() const;
    DatagramSocket* videoSocket() const;
    QUdpSocket* controlSocket() const;
    NetworkManager* networkManager() const;

    // The contact list: its contactDeleted(QString) empties the queue of that
    // contact, and the lookup names a rejecting invitee. Contacts are read through
    // their "user" (with "id") and "name" properties.
    void setContactManager(QObject* contactManager, ContactLookup lookup);
    // Where the local video's camera comes from, and who allows camera usage.
    void setCameraManager(CameraManager* cameraManager);

    // One "report_metrics" for a participant of the running session.
    void reportMetrics(Participant* participant);
    // The start's time-out (sessionStartTimeoutMs); for tests.
    void setSessionStartTimeout(int ms) { startTimeout.setInterval(ms); }
    // Actions kept until the event channel can carry them.
    int owedActions() const { return owed.size(); }

    // One control datagram from sender:port: a ping from a connected peer's control
    // socket is answered with a pong, a pong gives that peer a latency sample.
    // Datagrams shorter than a control packet are dropped.
    static void handleControlDatagram(const QList<Participant*>& participants, const char* data,
        qint64 length, const QHostAddress& sender, quint16 port, qint64 nowMs);

    // Whether an invitation from another user carries what the interface reads:
    // "session_id" (a non-empty text or a number), "invited_by" (an object with
    // such an "id", and a text "name" when it has one), a text "session_title"
    // when it has one, and "properties" either absent (clients before 3.3.0) or
    // an object with a boolean "video". Otherwise why says what is wrong.
    static bool isWellFormedInvitation(const QJsonObject& invitation, QString* why);

    // "hh:mm:ss" of the whole seconds from start to now, hours modulo 24.
    static QString durationText(const QDateTime& start, const QDateTime& now);

    // SessionAudioSource: what the audio callback reads.
    bool isSessionActive() const override { return activeSession(); }
    const QList<Participant*>& sessionParticipants() const override { return participantList; }
    SocketManager* sessionSockets() const override { return sockets; }

    // ParticipantHost
    int capabilities(const QString& version) const override;
    QThread* createVideoSender(Participant* participant) override;
    QThread* createVideoReceiver(Participant* participant) override;

    Q_INVOKABLE void addToQueue(QObject* contact);
    Q_INVOKABLE void removeFromQueue(QObject* contact);
    Q_INVOKABLE void clearQueue();

public Q_SLOTS:
    QString camera() const { return cameraName; }
    void setCamera(const QString& camera);
    void setUser(User* user);
    void setActiveSession(bool activeSession);
    void createSession(const QString& title, const QJsonObject& properties);
    void handleOwnerJoin(const QJsonObject& invitation);
    void handleInvitationJoin(const QJsonObject& invitation);
    void acceptInvitation(bool video);
    void rejectInvitation(const QString& reason);
    void handleParticipantJoined(const QJsonObject& data);
    void handleParticipantLeft(const QJsonObject& data);
    void handleSessionInvitationRejected(const QJsonObject& data);
    void handleSessionCancelled(const QJsonObject& data);
    void leaveSession();
    void videoStart();
    void videoStop();
    void inviteContactToSession(QObject* contact);

Q_SIGNALS:
    void activeSessionChanged(bool activeSession);
    void elapsedChanged();
    void selfChanged();
    void participantsModelChanged();
    void queueModelChanged();
    void sessionChanged();
    void cameraChanged();
    void callingChanged(bool calling);
    void videoEnabledChanged();
    void videoSourceChanged();
    void sessionStarted();
    void sessionEnded();
    void sessionCancelled();
    void invitationReceived(const QJsonObject& invitation);
    void invitationRejected(const QString& message);
    void callAnswered();
    void callRejected();
    // A session could not be started (its binding failed, or the service never
    // confirmed it); the session state has ended. The text is for the user.
    void sessionFailed(const QString& message);

protected:
    void timerEvent(QTimerEvent* event) override;

private Q_SLOTS:
    void selfVideoStateChanged();
    void handleInitiateSessionBindingRequestResponse(bool result);
    void handleAcceptInvitationBindingRequestResponse(bool result);
    void eventReceived(const QString& event, const QJsonObject& payload);
    void contactDeleted(const QString& user_id);
    void callingTimerTimeout();
    void controlPacketReceived();

private:
    static QString userIdOf(const QObject* contact);
    QString ownId() const;
    void requestBinding();
    void sendJoin(const QJsonValue& sessionId);
    void releaseParticipants();
    void send(const QString& action, const QJsonObject& payload);
    // Sends, or keeps the action until the channel is connected again.
    void sendOwed(const QString& action, const QJsonObject& payload);
    bool dropOwedAction(const QString& action);
    void sendOwedActions();
    void dropOwedActions();
    void endSession(bool announce);
    void failSession(const QString& logLine, const QString& message, bool announce = false);
    void startTimedOut();
    void networkAccessChanged(bool online);
    void ignoreInvitation(const QString& why);

    bool videoOn = false;
    std::atomic<bool> active{false};
    bool isCalling = false;
    int pingTimer = 0;
    // The owner's "create_session" went out and its echo is awaited.
    bool creating = false;
    // An accepted invitation whose join has not gone out yet.
    bool joining = false;
    // The invitee's join went out and no member of the session has been heard of.
    bool awaitingMembers = false;
    QList<Participant*> participantList;
    QList<QObject*> invites;
    User* currentUser = nullptr;
    SocketManager* sockets = nullptr;
    QJsonObject sessionObject;
    Participant* selfParticipant = nullptr;
    QDateTime sessionStart;
    QString cameraName;
    QPointer<CameraManager> cameras;
    // The camera that the self participant's provider was last handed; released
    // when the local video stops or the next camera replaces it.
    std::unique_ptr<CameraDevice> sessionCamera;
    QTimer callingTimer;
    // Bounds the wait for the echo (owner) or the members (invitee).
    QTimer startTimeout;
    // Malformed invitations are logged once a second at most, with a count.
    QElapsedTimer malformedLogged;
    int malformedUnlogged = 0;
    bool controlDrainScheduled = false;
    QList<QPair<QString, QJsonObject>> owed;
    QPointer<QObject> contacts;
    ContactLookup lookupContact;
};
