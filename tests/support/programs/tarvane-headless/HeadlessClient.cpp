#include "HeadlessClient.h"

#include "app/Controller.h"
#include "audio/AudioKernel.h"
#include "audio/AudioPlayer.h"
#include "service/NetworkManager.h"
#include "service/User.h"
#include "service/UserManager.h"
#include "session/Participant.h"
#include "session/SessionManager.h"
#include "video/CameraManager.h"
#include "video/VideoProvider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

HeadlessClient::HeadlessClient(Controller* owner, QObject* parent)
    : QObject(parent)
    , controller(owner)
    , out(stdout)
{
    SessionManager* sessions = controller->sessionManager();
    connect(controller->userManager(), &UserManager::userChanged, this, [this](User* user) {
        if (user)
            print(QStringLiteral("signed-in %1").arg(user->id()));
    });
    connect(controller->userManager(), &UserManager::error, this,
        [this](const QString& text) { print(QStringLiteral("error %1").arg(text)); });
    connect(controller->networkManager(), &NetworkManager::eventReceived, this,
        [this](const QString& event, const QJsonObject& payload) {
            print(QStringLiteral("event %1 %2")
                      .arg(event, QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact))));
        });
    connect(sessions, &SessionManager::activeSessionChanged, this,
        [this](bool active) { print(QStringLiteral("active %1").arg(active ? "true" : "false")); });
    connect(sessions, &SessionManager::sessionFailed, this,
        [this](const QString& text) { print(QStringLiteral("session-failed %1").arg(text)); });
    connect(sessions, &SessionManager::videoEnabledChanged, this, [this, sessions] {
        if (sessions->videoEnabled() != videoShown) {
            videoShown = sessions->videoEnabled();
            print(QStringLiteral("video %1").arg(videoShown ? "true" : "false"));
        }
    });
    connect(sessions, &SessionManager::callingChanged, this,
        [this](bool calling) { print(QStringLiteral("calling %1").arg(calling ? "true" : "false")); });
    connect(sessions, &SessionManager::invitationReceived, this, [this, sessions] {
        if (acceptNext) {
            acceptNext = false;
            sessions->acceptInvitation(false);
        } else if (rejectNext) {
            rejectNext = false;
            sessions->rejectInvitation(QStringLiteral("user_rejected"));
        }
    });
    connect(sessions, &SessionManager::participantsModelChanged, this, [this, sessions] {
        const QList<Participant*> now = sessions->participants();
        for (Participant* participant : qAsConst(watched)) {
            if (!now.contains(participant))
                print(QStringLiteral("left %1").arg(participant->id()));
        }
        const QList<Participant*> before = watched;
        watched = now;
        for (Participant* participant : now) {
            if (!before.contains(participant))
                watchParticipant(participant);
        }
    });
}

void HeadlessClient::watchParticipant(Participant* participant)
{
    print(QStringLiteral("joined %1 %2 %3 %4 %5")
              .arg(participant->id(), participant->address())
              .arg(participant->audioPort())
              .arg(participant->videoPort())
              .arg(participant->controlPort()));
    connect(participant, &Participant::averageLatencyChanged, this, [this, participant] {
        print(QStringLiteral("latency %1 %2").arg(participant->id()).arg(participant->averageLatency()));
    });
}

void HeadlessClient::print(const QString& line)
{
    out << line << '\n';
    out.flush();
}

void HeadlessClient::enqueue(const QString& command)
{
    const QString trimmed = command.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return;
    commands.enqueue(trimmed);
    if (!busy)
        QTimer::singleShot(0, this, &HeadlessClient::next);
}

void HeadlessClient::readStandardInput()
{
    input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(input, &QSocketNotifier::activated, this, [this] {
        char buffer[4096];
        const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (length <= 0) {
            input->setEnabled(false); // end of input: the commands queued so far still run
            return;
        }
        pendingInput.append(buffer, int(length));
        int end;
        while ((end = pendingInput.indexOf('\n')) >= 0) {
            enqueue(QString::fromUtf8(pendingInput.left(end)));
            pendingInput.remove(0, end + 1);
        }
    });
}

void HeadlessClient::next()
{
    if (busy || commands.isEmpty())
        return;
    busy = true;
    run(commands.dequeue().split(QLatin1Char(' '), Qt::SkipEmptyParts));
}

void HeadlessClient::done()
{
    busy = false;
    QTimer::singleShot(0, this, &HeadlessClient::next);
}

// Goes on once condition holds, checked every 20 ms; says so with line, if any.
void HeadlessClient::waitUntil(const std::function<bool()>& condition, const QString& line)
{
    auto* timer = new QTimer(this);
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, this, [this, timer, condition, line] {
        if (!condition())
            return;
        timer->deleteLater();
        if (!line.isEmpty())
            print(line);
        done();
    });
    timer->start();
}

void HeadlessClient::run(const QStringList& words)
{
    SessionManager* sessions = controller->sessionManager();
    const QString command = words.value(0);
    if (command == QLatin1String("signin") && words.size() == 3) {
        NetworkManager* network = controller->networkManager();
        controller->userManager()->signin(words.at(1), words.at(2));
        waitUntil(
            [network] { return network->isOnline() && network->stunPort() != 0; }, QStringLiteral("online"));
    } else if (command == QLatin1String("queue") && words.size() == 2) {
        auto* contact = new QObject(this);
        contact->setProperty("user", QJsonObject{{QStringLiteral("id"), words.at(1)}});
        contact->setProperty("name", words.at(1));
        sessions->addToQueue(contact);
        done();
    } else if (command == QLatin1String("create") && words.size() >= 2) {
        sessions->createSession(words.mid(1).join(QLatin1Char(' ')), QJsonObject{{"video", false}});
        done();
    } else if (command == QLatin1String("accept-next")) {
        acceptNext = true;
        done();
    } else if (command == QLatin1String("reject-next")) {
        rejectNext = true;
        done();
    } else if (command == QLatin1String("wait-participant")) {
        waitUntil([sessions] { return !sessions->participants().isEmpty(); });
    } else if (command == QLatin1String("wait-latency")) {
        waitUntil([sessions] {
            const QList<Participant*> list = sessions->participants();
            for (Participant* participant : list) {
                if (participant->latencyHistory().isEmpty())
                    return false;
            }
            return !list.isEmpty();
        });
    } else if (command == QLatin1String("sleep") && words.size() == 2) {
        QTimer::singleShot(words.at(1).toInt(), this, &HeadlessClient::done);
    } else if (command == QLatin1String("play") && words.size() == 2) {
        AudioPlayer* player = controller->kernel()->audioPlayer();
        const QString sound = words.at(1);
        player->play(sound, 1.0f, 1);
        if (player->slotOf(sound) < 0) {
            print(QStringLiteral("error cannot play %1").arg(sound));
            done();
        } else {
            waitUntil(
                [player, sound] { return !player->isPlaying(sound); }, QStringLiteral("played ") + sound);
        }
    } else if (command == QLatin1String("share-screen") && words.size() == 2
        && (words.at(1) == QLatin1String("on") || words.at(1) == QLatin1String("off"))) {
        if (words.at(1) == QLatin1String("on")) {
            if (Participant* self = sessions->self())
                self->videoProvider()->setScreenIndex(0);
            sessions->setVideoSource(VideoProvider::Screen);
            if (!sessions->videoEnabled())
                sessions->videoStart();
        } else {
            sessions->videoStop();
        }
        done();
    } else if (command == QLatin1String("camera") && words.size() >= 2) {
        const QString name = words.mid(1).join(QLatin1Char(' '));
        CameraManager* cameras = controller->cameraManager();
        if (name == QLatin1String("none")) {
            cameras->setSelectedCamera(QString());
            sessions->videoStop();
        } else {
            cameras->setSelectedCamera(name);
            sessions->setVideoSource(VideoProvider::Camera);
            if (!sessions->videoEnabled())
                sessions->videoStart();
        }
        done();
    } else if (command == QLatin1String("video-frames")) {
        QElapsedTimer clock;
        clock.start();
        if (Participant* self = sessions->self())
            print(QStringLiteral("video-frames self %1 %2")
                      .arg(self->videoProvider()->queuedFrameCount())
                      .arg(clock.msecsSinceReference()));
        for (Participant* participant : sessions->participants())
            print(QStringLiteral("video-frames %1 %2 %3")
                      .arg(participant->id())
                      .arg(participant->outgoingFrameCount())
                      .arg(clock.msecsSinceReference()));
        done();
    } else if (command == QLatin1String("leave")) {
        sessions->leaveSession();
        done();
    } else if (command == QLatin1String("signout")) {
        controller->userManager()->logout();
        done();
    } else if (command == QLatin1String("quit")) {
        QCoreApplication::quit();
    } else {
        print(QStringLiteral("error unknown command: %1").arg(words.join(QLatin1Char(' '))));
        done();
    }
}
