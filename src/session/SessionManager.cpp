#include "session/SessionManager.h"

#include "app/Controller.h"
#include "app/Logger.h"
#include "audio/AudioManager.h"
#include "service/NetworkManager.h"
#include "service/User.h"
#include "service/UserId.h"
#include "session/ControlPacket.h"
#include "session/Participant.h"
#include "session/SocketManager.h"
#include "video/CameraDevice.h"
#include "video/CameraManager.h"
#include "video/VideoProvider.h"
#include "video/VideoReceiver.h"
#include "video/VideoSender.h"

#include <QJsonArray>
#include <QNetworkDatagram>
#include <QTime>
#include <QTimerEvent>
#include <QUdpSocket>
#include <algorithm>
#include <limits>

namespace {

void log(const QString& message)
{
    Logger::instance()->setConsole(QStringLiteral("SessionManager - ") + message);
}

const QString sessionIdKey = QStringLiteral("session_id");

QString idText(const QJsonValue& value)
{
    return UserId::fromJson(value);
}
const QString userIdKey = QStringLiteral("user_id");

// Now minus the echoed send time. The peer may echo any value: saturate rather
// than overflow.
qint64 roundTrip(qint64 nowMs, qint64 sentAtMs)
{
    qint64 result = 0;
    if (__builtin_sub_overflow(nowMs, sentAtMs, &result))
        return sentAtMs < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return result;
}

template <typename T> QQmlListProperty<T> listOver(QObject* owner, QList<T*>* list)
{
    return QQmlListProperty<T>(
        owner, list,
        [](QQmlListProperty<T>* property, T* item) { static_cast<QList<T*>*>(property->data)->append(item); },
        [](QQmlListProperty<T>* property) { return static_cast<QList<T*>*>(property->data)->size(); },
        [](QQmlListProperty<T>* property, int index) {
            return static_cast<QList<T*>*>(property->data)->value(index);
        },
        [](QQmlListProperty<T>* property) { static_cast<QList<T*>*>(property->data)->clear(); });
}

} // namespace

SessionManager::SessionManager(QObject* parent)
    : QObject(parent)
{
    callingTimer.setParent(this);
    callingTimer.setSingleShot(true);
    connect(&callingTimer, &QTimer::timeout, this, &SessionManager::callingTimerTimeout);
    startTimeout.setParent(this);
    startTimeout.setSingleShot(true);
    startTimeout.setInterval(sessionStartTimeoutMs);
    connect(&startTimeout, &QTimer::timeout, this, &SessionManager::startTimedOut);
    sockets = new SocketManager(this);
    if (NetworkManager* network = networkManager()) {
        connect(network, &NetworkManager::eventReceived, this, &SessionManager::eventReceived);
        connect(network, &NetworkManager::connected, this, &SessionManager::sendOwedActions);
        connect(network, &NetworkManager::networkAccessChanged, this, &SessionManager::networkAccessChanged);
    }
}

SessionManager::~SessionManager()
{
    if (activeSession())
        setActiveSession(false);
    // The participants' threads write on the socket manager's sockets under its
    // mutexes: they go (and their threads are joined) before it does.
    {
        QMutexLocker locker(&participantsMutex);
        participantList.clear();
    }
    const QList<Participant*> owned = findChildren<Participant*>(QString(), Qt::FindDirectChildrenOnly);
    for (Participant* participant : owned)
        delete participant;
    selfParticipant = nullptr;
    sessionCamera.reset();
    delete sockets;
    sockets = nullptr;
}

NetworkManager* SessionManager::networkManager() const
{
    Controller* controller = Controller::instance();
    return controller ? controller->networkManager() : nullptr;
}

void SessionManager::setContactManager(QObject* contactManager, ContactLookup lookup)
{
    if (contacts)
        disconnect(contacts, nullptr, this, nullptr);
    contacts = contactManager;
    lookupContact = std::move(lookup);
    if (contactManager)
        connect(contactManager, SIGNAL(contactDeleted(QString)), this, SLOT(contactDeleted(QString)));
}

void SessionManager::setCameraManager(CameraManager* cameraManager)
{
    cameras = cameraManager;
}

void SessionManager::send(const QString& action, const QJsonObject& payload)
{
    if (NetworkManager* network = networkManager())
        network->sendAction(action, payload);
}

// What the service needs to close its books on a session ("leave_session",
// "report_metrics") must not be lost to a channel that is being reopened.
void SessionManager::sendOwed(const QString& action, const QJsonObject& payload)
{
    NetworkManager* network = networkManager();
    if (owed.isEmpty() && network && network->sendAction(action, payload))
        return;
    if (owed.size() >= maxOwedActions) {
        log(QStringLiteral("Dropped an unsent \"%1\"").arg(owed.first().first));
        owed.removeFirst();
    }
    owed.append({action, payload});
}

void SessionManager::dropOwedActions()
{
    if (owed.isEmpty())
        return;
    log(QStringLiteral("Dropped %1 unsent session messages: the user changed").arg(owed.size()));
    owed.clear();
}

bool SessionManager::dropOwedAction(const QString& action)
{
    const auto removed = std::remove_if(owed.begin(), owed.end(),
        [&action](const QPair<QString, QJsonObject>& entry) { return entry.first == action; });
    if (removed == owed.end())
        return false;
    owed.erase(removed, owed.end());
    log(QStringLiteral("Dropped an unsent \"%1\": its session ended").arg(action));
    return true;
}

void SessionManager::sendOwedActions()
{
    NetworkManager* network = networkManager();
    while (!owed.isEmpty() && network && network->sendAction(owed.first().first, owed.first().second))
        owed.removeFirst();
}

QString SessionManager::ownId() const
{
    return currentUser ? currentUser->id() : QString();
}

QString SessionManager::userIdOf(const QObject* contact)
{
    if (!contact)
        return QString();
    return idText(contact->property("user").toJsonObject().value(QStringLiteral("id")));
}

// Properties, queue and accessors

QString SessionManager::durationText(const QDateTime& start, const QDateTime& now)
{
    if (!start.isValid())
        return QStringLiteral("00:00:00");
    const qint64 seconds = start.secsTo(now);
    const qint64 ofDay = ((seconds % 86400) + 86400) % 86400;
    return QTime(0, 0).addSecs(static_cast<int>(ofDay)).toString(QStringLiteral("hh:mm:ss"));
}

QString SessionManager::elapsed() const
{
    return durationText(sessionStart, QDateTime::currentDateTime());
}

QQmlListProperty<Participant> SessionManager::participantsModel()
{
    return listOver(this, &participantList);
}

QQmlListProperty<QObject> SessionManager::queueModel()
{
    return listOver(this, &invites);
}

QList<Participant*> SessionManager::participants() const
{
    QMutexLocker locker(&participantsMutex);
    return participantList;
}

DatagramSocket* SessionManager::audioSocket() const
{
    return sockets ? sockets->audioSocket() : nullptr;
}

DatagramSocket* SessionManager::videoSocket() const
{
    return sockets ? sockets->videoSocket() : nullptr;
}

QUdpSocket* SessionManager::controlSocket() const
{
    return sockets ? sockets->controlSocket() : nullptr;
}

int SessionManager::capabilities(const QString& version) const
{
    NetworkManager* network = networkManager();
    return network ? network->capabilities(version) : 0;
}

QThread* SessionManager::createVideoSender(Participant* participant)
{
    return new VideoSender(participant, this);
}

QThread* SessionManager::createVideoReceiver(Participant* participant)
{
    return new VideoReceiver(participant, this);
}

void SessionManager::addToQueue(QObject* contact)
{
    if (!contact || invites.contains(contact))
        return;
    if (invites.size() < maxQueued)
        invites.append(contact);
    else
        invites[maxQueued - 1] = contact;
    Q_EMIT queueModelChanged();
}

void SessionManager::removeFromQueue(QObject* contact)
{
    if (invites.removeAll(contact) > 0)
        Q_EMIT queueModelChanged();
}

void SessionManager::clearQueue()
{
    invites.clear();
    Q_EMIT queueModelChanged();
}

void SessionManager::contactDeleted(const QString& user_id)
{
    for (QObject* contact : qAsConst(invites)) {
        if (userIdOf(contact) == user_id) {
            removeFromQueue(contact);
            return;
        }
    }
}

// Only a new name restarts the local video: the camera list is refreshed every
// few seconds, and the same name again must not interrupt a running screen share.
void SessionManager::setCamera(const QString& camera)
{
    if (camera == cameraName)
        return;
    cameraName = camera;
    if (videoOn) {
        videoStop();
        videoStart();
    }
    Q_EMIT cameraChanged();
}

void SessionManager::videoStart()
{
    if (!selfParticipant)
        return;
    if (cameras) {
        cameras->requestCameraUsagePermission();
        if (!cameras->isCameraUsageAllowed())
            return;
    }
    std::unique_ptr<CameraDevice> camera(cameras ? cameras->cameraForName(cameraName) : nullptr);
    VideoProvider* provider = selfParticipant->videoProvider();
    provider->setCamera(camera.get());
    provider->setEnabled(true);
    // The camera handed before is no longer the provider's: released here.
    sessionCamera = std::move(camera);
    videoOn = true;
    Q_EMIT videoEnabledChanged();
}

void SessionManager::videoStop()
{
    if (!selfParticipant || (cameras && !cameras->isCameraUsageAllowed()))
        return;
    selfParticipant->videoProvider()->setEnabled(false);
    sessionCamera.reset();
    videoOn = false;
    Q_EMIT videoEnabledChanged();
}

void SessionManager::selfVideoStateChanged()
{
    if (!selfParticipant)
        return;
    videoOn = selfParticipant->videoProvider()->enabled();
    Q_EMIT videoEnabledChanged();
}

int SessionManager::videoSource() const
{
    return selfParticipant ? selfParticipant->videoProvider()->source() : 0;
}

void SessionManager::setVideoSource(int source)
{
    if (!selfParticipant)
        return;
    selfParticipant->videoProvider()->setSource(source);
    Q_EMIT videoSourceChanged();
}

void SessionManager::setCalling(bool calling)
{
    isCalling = calling;
    if (calling)
        callingTimer.start(callingTimeoutMs);
    else
        callingTimer.stop();
    Q_EMIT callingChanged(calling);
}

void SessionManager::callingTimerTimeout()
{
    leaveSession();
}

// Sign-in and sign-out

void SessionManager::setUser(User* user)
{
    if (user && currentUser && user->id() != currentUser->id())
        dropOwedActions();
    currentUser = user;
    NetworkManager* network = networkManager();
    if (user) {
        if (network)
            network->open(user->id(), user->token());
        if (selfParticipant)
            selfParticipant->deleteLater();
        selfParticipant = new Participant(this, this);
        selfParticipant->setName(user->name());
        selfParticipant->setId(user->id());
        connect(selfParticipant->videoProvider(), &VideoProvider::enabledChanged, this,
            &SessionManager::selfVideoStateChanged);
        Q_EMIT selfChanged();
        return;
    }
    leaveSession();
    // What is owed goes out under the signed-in user's token or not at all.
    dropOwedActions();
    if (network)
        network->close();
    if (selfParticipant) {
        // Announced before the release, so that the audio callback lets go of it first.
        sessionCamera.reset();
        Participant* old = selfParticipant;
        selfParticipant = nullptr;
        Q_EMIT selfChanged();
        old->deleteLater();
        invites.clear();
        Q_EMIT queueModelChanged();
    }
}

// The owner's road

void SessionManager::requestBinding()
{
    if (NetworkManager* network = networkManager())
        sockets->setStunServer(network->stunHost(), network->stunPort());
    sockets->request();
}

void SessionManager::createSession(const QString& title, const QJsonObject& properties)
{
    // One session at a time: the running one (or an accepted invitation still
    // binding) is left first, so that none of its participants outlives it.
    if (activeSession() || joining)
        leaveSession();
    QJsonArray invited;
    for (QObject* contact : qAsConst(invites))
        invited.append(userIdOf(contact));
    QJsonObject withVersion = properties;
    withVersion[QStringLiteral("version")] = Controller::version();
    sessionObject = QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("invites"), invited},
        {QStringLiteral("properties"), withVersion},
        {QStringLiteral("join_with_video"), properties.value(QStringLiteral("video"))}};
    creating = false;
    joining = false;
    disconnect(sockets, &SocketManager::binded, this, nullptr);
    connect(
        sockets, &SocketManager::binded, this, &SessionManager::handleInitiateSessionBindingRequestResponse);
    requestBinding();
    setActiveSession(true);
}

void SessionManager::handleInitiateSessionBindingRequestResponse(bool result)
{
    disconnect(
        sockets, &SocketManager::binded, this, &SessionManager::handleInitiateSessionBindingRequestResponse);
    if (!result) {
        failSession(QStringLiteral("Failed to initialize session"),
            QStringLiteral("The session could not be started: no connection for its audio could be set up."));
        return;
    }
    creating = true;
    // A channel still opening (right after sign-in, or being reopened) takes
    // it once it is open; the start's time-out bounds the wait either way.
    sendOwed(QStringLiteral("create_session"), sessionObject);
    startTimeout.start();
}

// The service never confirmed the session (it may have lost the token, or the
// action with a channel that closed), or never named a member of the session
// joined (it may have ended meanwhile): nothing else would ever happen.
void SessionManager::startTimedOut()
{
    if (!activeSession())
        return;
    if (creating) {
        failSession(QStringLiteral("The service did not confirm the session within %1 ms")
                        .arg(startTimeout.interval()),
            QStringLiteral("The session could not be started: the service did not answer."));
    } else if (awaitingMembers) {
        // The join may have reached the service: it hears that this client went.
        failSession(QStringLiteral("No member of the joined session was announced within %1 ms")
                        .arg(startTimeout.interval()),
            QStringLiteral("The session could not be joined: the service did not answer."), true);
    }
}

// Ends a session that could not start and tells the user why; the service hears
// of it only when announce is set (it knows of the session).
void SessionManager::failSession(const QString& logLine, const QString& message, bool announce)
{
    log(logLine);
    endSession(announce);
    Q_EMIT sessionFailed(message);
}

// Losing network access ends the active state, as the window shows it; it is
// no leave: nothing is sent and the participants stay until the next session.
void SessionManager::networkAccessChanged(bool online)
{
    if (online || !activeSession())
        return;
    log(QStringLiteral("Network access lost: the session is no longer active"));
    setActiveSession(false);
}

void SessionManager::handleOwnerJoin(const QJsonObject& invitation)
{
    // Only the echo of the session being created is joined: a late echo of a
    // session already left would join with closed sockets.
    if (!creating || !activeSession())
        return;
    creating = false;
    startTimeout.stop();
    setCalling(true);
    sessionObject[sessionIdKey] = invitation.value(sessionIdKey);
    sessionObject[QStringLiteral("session_title")] = invitation.value(QStringLiteral("session_title"));
    sendJoin(invitation.value(sessionIdKey));
}

void SessionManager::sendJoin(const QJsonValue& sessionId)
{
    AudioManager* audio = Controller::instance() ? Controller::instance()->audioManager() : nullptr;
    QJsonObject join{{sessionIdKey, sessionId}, {QStringLiteral("version"), Controller::version()},
        {QStringLiteral("stereo"), audio && audio->inputChannelCount() == 2},
        {QStringLiteral("local_address"), sockets->localAddress()},
        {QStringLiteral("local_port"), sockets->localAudioPort()},
        {QStringLiteral("local_video_port"), sockets->localVideoPort()},
        {QStringLiteral("local_control_port"), sockets->localControlPort()},
        {QStringLiteral("public_address"), sockets->publicAddress()},
        {QStringLiteral("public_port"), sockets->publicAudioPort()},
        {QStringLiteral("public_video_port"), sockets->publicVideoPort()},
        {QStringLiteral("public_control_port"), sockets->publicControlPort()},
        {QStringLiteral("audio_input_device_name"), audio ? audio->inputDeviceName() : QString()},
        {QStringLiteral("audio_output_device_name"), audio ? audio->outputDeviceName() : QString()},
        {QStringLiteral("audio_sample_rate"), audio ? audio->sampleRate() : 0},
        {QStringLiteral("video_camera_name"), cameraName},
        {QStringLiteral("video_camera_pixel_format"),
            selfParticipant ? selfParticipant->videoProvider()->pixelFormatText()
                            : QStringLiteral("Not supported")},
        {QStringLiteral("video_camera_frame_resolution"),
            selfParticipant ? selfParticipant->videoProvider()->resolutionText() : QStringLiteral("-1x-1")}};
    // A channel being reopened takes the join once it is open again: sent to a
    // channel that is not connected, it would be lost without a word, and the
    // session would never start.
    sendOwed(QStringLiteral("join_session"), join);
}

// The invitee's road

void SessionManager::handleInvitationJoin(const QJsonObject& invitation)
{
    // While an accepted invitation is binding, another one would take its place
    // and the join would go to a session the user did not accept.
    if (activeSession() || joining)
        return;
    sessionObject = invitation;
    Q_EMIT sessionChanged();
    Q_EMIT invitationReceived(invitation);
}

void SessionManager::acceptInvitation(bool video)
{
    sessionObject[QStringLiteral("join_with_video")] = video;
    creating = false;
    joining = true;
    disconnect(sockets, &SocketManager::binded, this, nullptr);
    connect(
        sockets, &SocketManager::binded, this, &SessionManager::handleAcceptInvitationBindingRequestResponse);
    requestBinding();
}

void SessionManager::handleAcceptInvitationBindingRequestResponse(bool result)
{
    disconnect(
        sockets, &SocketManager::binded, this, &SessionManager::handleAcceptInvitationBindingRequestResponse);
    joining = false;
    if (!result) {
        // Never active: a session without sockets would wait for nothing. The
        // inviter hears of it at once, as of a rejection, instead of calling
        // until its time-out.
        sendOwed(QStringLiteral("reject_invitation"),
            QJsonObject{{sessionIdKey, sessionObject.value(sessionIdKey)},
                {QStringLiteral("reason"), QStringLiteral("connection_failed")}});
        failSession(QStringLiteral("Failed to initialize session"),
            QStringLiteral("The session could not be joined: no connection for its audio could be set up."));
        return;
    }
    setActiveSession(true);
    sendJoin(sessionObject.value(sessionIdKey));
    awaitingMembers = true;
    startTimeout.start();
}

void SessionManager::rejectInvitation(const QString& reason)
{
    send(QStringLiteral("reject_invitation"),
        QJsonObject{{sessionIdKey, sessionObject.value(sessionIdKey)}, {QStringLiteral("reason"), reason}});
    sessionObject = QJsonObject();
}

// Events

void SessionManager::eventReceived(const QString& event, const QJsonObject& payload)
{
    if (event == QLatin1String("session_invitation")) {
        const QString by
            = idText(payload.value(QStringLiteral("invited_by")).toObject().value(QStringLiteral("id")));
        QString why;
        if (currentUser && by == ownId())
            handleOwnerJoin(payload);
        else if (isWellFormedInvitation(payload, &why))
            handleInvitationJoin(payload);
        else
            ignoreInvitation(why);
    } else if (event == QLatin1String("session_invitation_rejected")) {
        handleSessionInvitationRejected(payload);
    } else if (event == QLatin1String("session_cancelled")) {
        handleSessionCancelled(payload);
    } else if (event == QLatin1String("participant_joined")) {
        handleParticipantJoined(payload);
    } else if (event == QLatin1String("participant_left")) {
        handleParticipantLeft(payload);
    }
}

bool SessionManager::isWellFormedInvitation(const QJsonObject& invitation, QString* why)
{
    const auto isId = [](const QJsonValue& value) {
        return (value.isString() && !value.toString().isEmpty()) || value.isDouble();
    };
    const auto textOrAbsent = [](const QJsonValue& value) { return value.isUndefined() || value.isString(); };
    const QJsonValue by = invitation.value(QStringLiteral("invited_by"));
    const QJsonValue properties = invitation.value(QStringLiteral("properties"));
    QString problem;
    if (!isId(invitation.value(sessionIdKey)))
        problem = QStringLiteral("no \"session_id\"");
    else if (!by.isObject() || !isId(by.toObject().value(QStringLiteral("id"))))
        problem = QStringLiteral("no \"invited_by\" with an \"id\"");
    else if (!textOrAbsent(by.toObject().value(QStringLiteral("name"))))
        problem = QStringLiteral("an \"invited_by\" \"name\" that is no text");
    else if (!textOrAbsent(invitation.value(QStringLiteral("session_title"))))
        problem = QStringLiteral("a \"session_title\" that is no text");
    else if (!properties.isUndefined()
        && (!properties.isObject() || !properties.toObject().value(QStringLiteral("video")).isBool()))
        problem = QStringLiteral("\"properties\" without a boolean \"video\"");
    if (why)
        *why = problem;
    return problem.isEmpty();
}

// Nothing of a malformed invitation reaches the interface, and it is not
// answered: it may not even say which session it is for. A flood of them is
// logged once a second, with a count.
void SessionManager::ignoreInvitation(const QString& why)
{
    if (malformedLogged.isValid() && malformedLogged.elapsed() < 1000) {
        ++malformedUnlogged;
        return;
    }
    const QString more = malformedUnlogged > 0
        ? QStringLiteral(" (and %1 more malformed ones since the last line)").arg(malformedUnlogged)
        : QString();
    log(QStringLiteral("Ignored a malformed invitation: %1%2").arg(why, more));
    malformedUnlogged = 0;
    malformedLogged.start();
}

void SessionManager::handleSessionCancelled(const QJsonObject& data)
{
    if (data.value(sessionIdKey) == sessionObject.value(sessionIdKey))
        Q_EMIT sessionCancelled();
}

void SessionManager::handleParticipantJoined(const QJsonObject& data)
{
    const QString id = idText(data.value(userIdKey));
    if (id == ownId()) {
        Q_EMIT callAnswered();
        return;
    }
    for (Participant* participant : qAsConst(participantList)) {
        if (participant->id() == id) {
            // The service may repeat the event: once with a count.
            Logger::instance()->setConsoleRepeating(QStringLiteral("SessionManager joined again %1").arg(id),
                QStringLiteral("SessionManager - User %1 is already in session. Ignoring").arg(id));
            return;
        }
    }
    if (audioSocket() && videoSocket()) {
        auto* participant = new Participant(this, this);
        participant->connectPeer(data);
        {
            QMutexLocker locker(&participantsMutex);
            participantList.append(participant);
        }
        Q_EMIT participantsModelChanged();
    }
    if (isCalling)
        setCalling(false);
    if (awaitingMembers) {
        awaitingMembers = false;
        startTimeout.stop();
    }
}

void SessionManager::handleParticipantLeft(const QJsonObject& data)
{
    const QString id = idText(data.value(userIdKey));
    for (int i = 0; i < participantList.size(); ++i) {
        Participant* participant = participantList.at(i);
        if (participant->id() != id)
            continue;
        {
            QMutexLocker locker(&participantsMutex);
            participantList.removeAt(i);
        }
        // Out of the list, the audio callback no longer counts its bytes.
        reportMetrics(participant);
        participant->setConnected(false);
        participant->deleteLater();
        break;
    }
    if (participantList.isEmpty())
        leaveSession();
    Q_EMIT participantsModelChanged();
}

void SessionManager::handleSessionInvitationRejected(const QJsonObject& data)
{
    const QString id = idText(data.value(userIdKey));
    if (id == ownId()) {
        Q_EMIT callRejected();
        return;
    }
    // Only a rejection of someone this client invited concerns it: the service
    // tells every member, and a member that joined through an invitation has
    // invited nobody.
    QJsonArray invited = sessionObject.value(QStringLiteral("invites")).toArray();
    const auto found = std::find_if(
        invited.begin(), invited.end(), [&id](const QJsonValue& entry) { return idText(entry) == id; });
    if (found == invited.end())
        return;
    invited.erase(found);
    sessionObject[QStringLiteral("invites")] = invited;
    // A session nobody joined ends with its last invitee's answer; one with
    // participants goes on.
    if (invited.isEmpty() && participantList.isEmpty())
        leaveSession();

    QObject* contact = lookupContact ? lookupContact(id) : nullptr;
    if (!contact)
        return;
    QString name = contact->property("name").toString();
    if (!name.isEmpty())
        name[0] = name.at(0).toUpper();
    Q_EMIT invitationRejected(QStringLiteral("%1 couldn't accept your session invitation.").arg(name));
}

void SessionManager::inviteContactToSession(QObject* contact)
{
    if (!contact)
        return;
    // Invited by this client: its answer concerns it.
    QJsonArray invited = sessionObject.value(QStringLiteral("invites")).toArray();
    if (!invited.contains(userIdOf(contact))) {
        invited.append(userIdOf(contact));
        sessionObject[QStringLiteral("invites")] = invited;
    }
    send(QStringLiteral("invite_to_session"),
        QJsonObject{{sessionIdKey, sessionObject.value(sessionIdKey)}, {userIdKey, userIdOf(contact)},
            {QStringLiteral("properties"), sessionObject.value(QStringLiteral("properties"))},
            {QStringLiteral("join_with_video"), sessionObject.value(QStringLiteral("join_with_video"))}});
}

// Leaving and the active state
//
// participantsMutex keeps the audio callback from walking the participant list
// while it changes; the GUI thread is the list's only writer and reads it
// without the lock. The lock is held for the change alone: cancelling a binding
// request (which joins its worker), the event channel, full screen and signals
// all happen outside it, since the audio callback waits for it.

void SessionManager::leaveSession()
{
    endSession(true);
}

void SessionManager::endSession(bool announce)
{
    if (sockets->isRequesting())
        sockets->cancel();
    // A session that ends before its "create_session" went out was never
    // created: there is nothing to tell the service.
    if (creating && dropOwedAction(QStringLiteral("create_session")))
        announce = false;
    // Nor one whose join never went out.
    if (dropOwedAction(QStringLiteral("join_session")))
        announce = false;
    creating = false;
    joining = false;
    awaitingMembers = false;
    startTimeout.stop();
    if (Controller* controller = Controller::instance())
        controller->exitFullscreen();
    if (isCalling)
        setCalling(false);
    if (!activeSession()) {
        if (!announce)
            sessionObject = QJsonObject(); // the invitation that could not be joined
        return;
    }
    setActiveSession(false);
    QList<Participant*> leaving;
    {
        QMutexLocker locker(&participantsMutex);
        leaving.swap(participantList);
    }
    sockets->closeSockets();
    if (announce)
        sendOwed(
            QStringLiteral("leave_session"), QJsonObject{{sessionIdKey, sessionObject.value(sessionIdKey)}});
    for (Participant* participant : qAsConst(leaving)) {
        reportMetrics(participant);
        participant->setConnected(false);
        participant->deleteLater();
    }
    Q_EMIT participantsModelChanged();
    sessionObject = QJsonObject();
}

// Participants kept after the active state ended without a leave (network loss)
// belong to the old session: a new one must not send them its audio.
void SessionManager::releaseParticipants()
{
    if (participantList.isEmpty())
        return;
    QList<Participant*> old;
    {
        QMutexLocker locker(&participantsMutex);
        old.swap(participantList);
    }
    for (Participant* participant : qAsConst(old)) {
        participant->setConnected(false);
        participant->deleteLater();
    }
    Q_EMIT participantsModelChanged();
}

void SessionManager::setActiveSession(bool activeSession)
{
    if (activeSession == this->activeSession())
        return;
    if (activeSession)
        releaseParticipants();
    active.store(activeSession, std::memory_order_relaxed);
    if (activeSession) {
        pingTimer = startTimer(pingIntervalMs, Qt::CoarseTimer);
        sessionStart = QDateTime::currentDateTime();
        if (selfParticipant) {
            selfParticipant->videoProvider()->refreshScreens();
            selfParticipant->videoProvider()->setSource(VideoProvider::Camera);
        }
        Q_EMIT videoSourceChanged();
        if (sessionObject.value(QStringLiteral("join_with_video")).toBool(false))
            videoStart();
        if (QUdpSocket* control = controlSocket())
            connect(control, &QUdpSocket::readyRead, this, &SessionManager::controlPacketReceived,
                Qt::UniqueConnection);
        Q_EMIT sessionStarted();
    } else {
        videoStop();
        if (pingTimer) {
            killTimer(pingTimer);
            pingTimer = 0;
        }
        if (selfParticipant)
            selfParticipant->videoProvider()->setRecording(false);
        Q_EMIT sessionEnded();
    }
    Q_EMIT activeSessionChanged(activeSession);
}

// The control channel. It runs on the GUI thread and touches only what the GUI
// thread writes (the list, the endpoints, the latency), so it reads the list
// without the lock; each handled datagram still takes it briefly, so that the
// audio callback never waits for more than one.

void SessionManager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != pingTimer) {
        QObject::timerEvent(event);
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    char bytes[ControlPacket::size];
    ControlPacket::pingAt(now).write(bytes);
    for (Participant* participant : qAsConst(participantList)) {
        if (participant->sendControl(bytes, ControlPacket::size) == ControlPacket::size)
            participant->pingSent(now);
    }
    Q_EMIT elapsedChanged();
}

void SessionManager::controlPacketReceived()
{
    controlDrainScheduled = false;
    char bytes[ControlPacket::size];
    QUdpSocket* control = controlSocket();
    if (control && control->state() != QAbstractSocket::BoundState)
        return; // a new binding request's socket, not bound yet
    // At least one read per call, even when nothing seems pending: the socket
    // announces new datagrams again only after a read.
    for (int handled = 0; control && (handled == 0 || control->hasPendingDatagrams()); ++handled) {
        if (handled == controlDatagramsPerPass) {
            // The rest on a later pass: timers, the channel and the interface go first.
            if (!controlDrainScheduled) {
                controlDrainScheduled = true;
                QTimer::singleShot(0, this, &SessionManager::controlPacketReceived);
            }
            return;
        }
        QHostAddress sender;
        quint16 port = 0;
        const qint64 length = control->readDatagram(bytes, sizeof bytes, &sender, &port);
        if (length < 0)
            break;
        {
            QMutexLocker locker(&participantsMutex);
            handleControlDatagram(
                participantList, bytes, length, sender, port, QDateTime::currentMSecsSinceEpoch());
        }
        control = controlSocket();
    }
}

void SessionManager::handleControlDatagram(const QList<Participant*>& participants, const char* data,
    qint64 length, const QHostAddress& sender, quint16 port, qint64 nowMs)
{
    ControlPacket packet;
    if (!ControlPacket::read(data, length, &packet))
        return;
    for (Participant* participant : participants) {
        if (!participant->connected() || !participant->isControlSender(sender, port))
            continue;
        if (packet.isPing()) {
            char answer[ControlPacket::size];
            packet.answer().write(answer);
            participant->sendControl(answer, ControlPacket::size);
        } else if (packet.isPong() && participant->takePing(packet.sentAtMs, nowMs)) {
            // Only the echo of a recent ping of ours is a round trip.
            participant->addLatencySample(roundTrip(nowMs, packet.sentAtMs));
        }
    }
}

void SessionManager::reportMetrics(Participant* participant)
{
    const auto packets = [](qint64 bytes) { return static_cast<double>(bytes / 128 / 2); };
    sendOwed(QStringLiteral("report_metrics"),
        QJsonObject{{sessionIdKey, sessionObject.value(sessionIdKey)},
            {QStringLiteral("session_duration"), durationText(sessionStart, QDateTime::currentDateTime())},
            {QStringLiteral("version"), Controller::version()},
            {QStringLiteral("user_to"), participant->id()},
            {QStringLiteral("audio_packets_sent"), packets(participant->audioBytesSent())},
            {QStringLiteral("audio_packets_received"), packets(participant->audioBytesReceived())},
            {QStringLiteral("average_latency"), participant->averageLatency()}});
}
