/*
 * Drives the client without a window from text commands, one per line, and reports what happens as
 * lines of output. Standard input fills a queue; next() takes one command, splits it into words
 * and hands it to run(). busy stays set until done() is called, at once or from a later signal,
 * timer or reply, so commands run strictly one after another. Signals of the managers are printed
 * as they come, whatever command is running. fail() prints the error, empties the queue and ends
 * the program with status 1.
 */
#include "HeadlessClient.h"

#include "app/Controller.h"
#include "audio/AudioKernel.h"
#include "audio/AudioPlayer.h"
#include "recording/FileManager.h"
#include "recording/FileManagerEntry.h"
#include "recording/FileProvider.h"
#include "recording/RecordingManager.h"
#include "recording/SoloVideoRecorder.h"
#include "service/Contact.h"
#include "service/ContactManager.h"
#include "service/NetworkManager.h"
#include "service/NotificationsManager.h"
#include "service/ServerClient.h"
#include "service/User.h"
#include "service/UserManager.h"
#include "session/Participant.h"
#include "session/SessionManager.h"
#include "video/CameraManager.h"
#include "video/VideoChunkHeader.h"
#include "video/VideoProvider.h"
#include "video/VideoReceiver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {
// What the service answers to a contact invitation it made.
const QString contactInvited = QStringLiteral("Your invitation was successfully sent.");
} // namespace

// Connects the managers' signals once for the whole run. Besides printing, some handlers keep
// state that run() depends on: infoCount and contactRequestCount end the waits of signup, recover
// and invite-contact, while acceptNext and rejectNext decide what happens to an arriving
// invitation.
HeadlessClient::HeadlessClient(Controller* owner, QObject* parent)
    : QObject(parent)
    , controller(owner)
    , out(stdout)
{
    SessionManager* sessions = controller->sessionManager();
    // The user is announced again when its profile is fetched: one sign-in is
    // said once.
    connect(controller->userManager(), &UserManager::userChanged, this, [this](User* user) {
        // A profile change the service refused ends the script as any failure.
        if (user)
            connect(user, &User::updateFailed, this, &HeadlessClient::fail, Qt::UniqueConnection);
        // A null user gives an empty id, which resets signedInId, so a later sign-in with the same
        // account is printed again.
        const QString id = user ? user->id() : QString();
        if (id == signedInId)
            return;
        signedInId = id;
        if (user)
            print(QStringLiteral("signed-in %1").arg(id));
    });
    connect(controller->userManager(), &UserManager::error, this, &HeadlessClient::fail);
    connect(controller->userManager(), &UserManager::info, this, [this](const QString& text) {
        print(QStringLiteral("info %1").arg(text));
        ++infoCount;
    });
    connect(controller->contactManager(), &ContactManager::contactRequestResult, this,
        [this](const QString& text) {
            // Success and refusal arrive through the same signal as plain text, so only the exact
            // success sentence lets the script go on.
            if (text != contactInvited)
                return fail(text);
            print(QStringLiteral("contact-request %1").arg(text));
            ++contactRequestCount;
        });
    connect(controller->networkManager(), &NetworkManager::eventReceived, this,
        [this](const QString& event, const QJsonObject& payload) {
            // Compact JSON has no line breaks, which keeps an event on one output line. Both texts
            // go through a single arg() call, so a "%1" inside a payload is not taken for a
            // placeholder.
            print(QStringLiteral("event %1 %2")
                      .arg(event, QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact))));
        });
    connect(sessions, &SessionManager::activeSessionChanged, this,
        [this](bool active) { print(QStringLiteral("active %1").arg(active ? "true" : "false")); });
    connect(sessions, &SessionManager::sessionFailed, this,
        [this](const QString& text) { print(QStringLiteral("session-failed %1").arg(text)); });
    connect(sessions, &SessionManager::invitationRejected, this,
        [this](const QString& text) { print(QStringLiteral("invitation-rejected %1").arg(text)); });
    connect(sessions, &SessionManager::videoEnabledChanged, this, [this, sessions] {
        // Compared with the last value printed, so a signal that leaves the value as it was prints
        // nothing.
        if (sessions->videoEnabled() != videoShown) {
            videoShown = sessions->videoEnabled();
            print(QStringLiteral("video %1").arg(videoShown ? "true" : "false"));
        }
    });
    connect(sessions, &SessionManager::callingChanged, this,
        [this](bool calling) { print(QStringLiteral("calling %1").arg(calling ? "true" : "false")); });
    connect(sessions, &SessionManager::invitationReceived, this, [this, sessions] {
        // The flag is cleared before the answer is given, so one accept-next covers one
        // invitation. With both flags set the first invitation is accepted and the following one
        // rejected; with neither set it is left unanswered.
        if (acceptNext) {
            acceptNext = false;
            sessions->acceptInvitation(false);
        } else if (rejectNext) {
            rejectNext = false;
            sessions->rejectInvitation(QStringLiteral("user_rejected"));
        }
    });
    RecordingManager* recordings = controller->recordingManager();
    connect(recordings, &RecordingManager::recordingChanged, this, [this, recordings] {
        print(QStringLiteral("recording %1").arg(recordings->recording() ? "true" : "false"));
    });
    connect(recordings, &RecordingManager::recordingFinished, this,
        [this](const QString& sessionFile, const QString& soloFile) {
            print(QStringLiteral("recorded-session %1").arg(sessionFile));
            print(QStringLiteral("recorded-solo %1").arg(soloFile));
        });
    connect(recordings, &RecordingManager::recordingFailed, this,
        [this](const QString& message) { print(QStringLiteral("recording-failed %1").arg(message)); });
    SoloVideoRecorder* soloVideo = controller->soloVideoRecorder();
    connect(soloVideo, &SoloVideoRecorder::finished, this,
        [this](const QString& file) { print(QStringLiteral("recorded-video %1").arg(file)); });
    connect(sessions, &SessionManager::participantsModelChanged, this, [this, sessions] {
        // The signal does not say what changed, so the old and new lists are compared: with A and
        // B before and B and C now, A is printed as left and C as joined. The id of A is read from
        // the object itself, so it has to exist still when the signal comes.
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

// Prints where the participant can be reached and follows its latency and pictures from then on.
// It must run once per arrival: a second call for the same object would connect the handlers again
// and double their lines.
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
    // Pictures decoded from the peer: the first, each change of size and every
    // 30th, with the count so far and the coding.
    if (auto* receiver = participant->findChild<VideoReceiver*>()) {
        const QString id = participant->id();
        // The count and the last size have to survive from one picture to the next. The lambda
        // holds them through shared pointers, so they belong to this connection and go away with
        // it.
        auto count = std::make_shared<int>(0);
        auto size = std::make_shared<QSize>();
        connect(receiver, &VideoReceiver::pictureReceived, this,
            [this, id, count, size](int width, int height, int kind) {
                ++*count;
                // Counts 1, 31 and 61 leave a remainder of 1 and are printed whatever their size;
                // picture 32 is printed only if its size differs from that of picture 31.
                if (*count % 30 != 1 && *size == QSize(width, height))
                    return;
                *size = QSize(width, height);
                print(QStringLiteral("video-received %1 %2x%3 %4 %5")
                          .arg(id)
                          .arg(width)
                          .arg(height)
                          .arg(*count)
                          .arg(kind == VideoChunkHeader::h264 ? "h264" : "jpeg"));
            });
    }
}

// Walks the line once with two flags: quoted between double quotes, inWord once a word has begun.
// A quote does not end a word, so ab"c d"e becomes the single word abc de. With a quote left open
// it returns false and gives the reason in why; words then holds just the words completed before.
bool HeadlessClient::splitWords(const QString& line, QStringList* words, QString* why)
{
    words->clear();
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // A backslash escapes only a quote or another backslash. Before anything else, or as
            // the last character, it stands for itself, so "C:\music" keeps it. The ++i steps over
            // the escaped character, or an escaped quote would then be read as the closing one.
            if (c == QLatin1Char('\\') && i + 1 < line.size()
                && (line.at(i + 1) == QLatin1Char('"') || line.at(i + 1) == QLatin1Char('\\')))
                word.append(line.at(++i));
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                word.append(c);
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            // The quote itself begins the word, so "" gives an empty word instead of none.
            inWord = true;
        } else if (c.isSpace()) {
            // inWord is false after the first space, so a run of spaces adds no empty words.
            if (inWord)
                words->append(word);
            word.clear();
            inWord = false;
        } else {
            word.append(c);
            inWord = true;
        }
    }
    if (quoted) {
        *why = QStringLiteral("a quote left open in: %1").arg(line);
        return false;
    }
    // The last word has no space after it to end it, so it is appended here.
    if (inWord)
        words->append(word);
    return true;
}

// This text and the branches of run() are tied together by nothing but care: a command added,
// renamed or given other arguments there has to be changed here as well.
QString HeadlessClient::help()
{
    return QStringLiteral(
        "Quoting: a command's words are separated by spaces; a word in double quotes\n"
        "may hold spaces (\"Jonas Berg\"), and within quotes \\\" stands for a quote and\n"
        "\\\\ for a backslash. A quote left open is an error. The last argument of\n"
        "name, company, picture, create, camera and delete-recording is the rest of\n"
        "the words, joined by single spaces.\n"
        "\n"
        "Commands:\n"
        "  signup NAME EMAIL PASSWORD  make an account; goes on once the service has\n"
        "                          answered (\"info TEXT\"), without signing in\n"
        "  signin EMAIL PASSWORD   sign in; goes on once the event channel is open and\n"
        "                          the STUN server is known, and says \"online\"\n"
        "  invite-contact EMAIL    ask the user with that address to become a contact;\n"
        "                          goes on once the service has taken the invitation\n"
        "  accept-contact          accept the first contact invitation received (waits\n"
        "                          for one); goes on once its sender is a contact\n"
        "  recover EMAIL           ask for a password-recovery mail; goes on once\n"
        "                          the service answered (\"info TEXT\")\n"
        "  name TEXT               change the signed-in user's name (TEXT may have spaces)\n"
        "  company TEXT            change the signed-in user's company\n"
        "  picture FILE            upload FILE (a path or a file:// URL) as the picture\n"
        "  queue USER_ID           put the contact with that user id in the invite\n"
        "                          queue; fails when no contact has that id\n"
        "  create TITLE            start a session with the queue\n"
        "  invite USER_ID          invite the contact with that user id into the\n"
        "                          running session; fails without one\n"
        "  accept-next             accept the next invitation as soon as it arrives\n"
        "  reject-next             reject the next invitation as soon as it arrives\n"
        "  wait-participant        go on once a participant has joined\n"
        "  wait-latency            go on once every participant has a latency sample\n"
        "  wait-session-end        go on once no session is active (as after the last\n"
        "                          other participant has left)\n"
        "  sleep MS                go on after MS milliseconds\n"
        "  play SOUND              play a sound once at full volume (a file's path or a\n"
        "                          built-in \"qrc:/sounds/...\" name); goes on once it has\n"
        "                          been played and says \"played SOUND\"\n"
        "  stall-audio MS          hold the next session audio block for MS\n"
        "                          milliseconds, as a stalled audio callback would\n"
        "  record on|off           start or stop recording the session to WAV files\n"
        "                          (off also ends a video recording, waiting for its file)\n"
        "  record on video         also record the own camera and input to an MP4 file\n"
        "                          (the camera must be on); says \"video-recording true\"\n"
        "  share-screen on|off     share the first screen as the local video (in a\n"
        "                          session), or turn the local video off\n"
        "  camera NAME|none        select the camera of that description and turn the\n"
        "                          local camera video on, or select none and turn it off\n"
        "  video-frames            say how many frames the local video queued for\n"
        "                          sending (\"self\", and how many of them fell out of\n"
        "                          its full queue) and how many went to each\n"
        "                          participant's outgoing video queue so far\n"
        "  mute USER_ID|self on|off  mute a participant in the own output mix, or\n"
        "                          the own input (sent to nobody, heard by nobody)\n"
        "  gain USER_ID|self VALUE set a participant's or the own input's gain, 0 to 1.5\n"
        "  route USER_ID lr|l|r    play a participant in both output channels, the\n"
        "                          left only or the right only\n"
        "  monitor on|off          put the own input into the own output mix, or not\n"
        "                          (each of these four says \"mixed WHO CONTROL VALUE\")\n"
        "  test-ports              run the port test (outside a session); goes on once\n"
        "                          it has ended and says \"test-ports true|false\"\n"
        "  recordings              list the recordings folder: \"listed-recording BYTES NAME\"\n"
        "                          for each recording, then \"recordings COUNT\"\n"
        "  delete-recording NAME   delete the recording of that file name (NAME may\n"
        "                          have spaces); goes on once the listing lost it and\n"
        "                          says \"deleted-recording NAME\"; fails when none is listed\n"
        "  leave                   leave the session\n"
        "  signout                 sign out\n"
        "  quit                    end the program (leaving a running session first)\n");
}

void HeadlessClient::print(const QString& line)
{
    out << line << '\n';
    // Flushed after each line, because a program that waits for a certain line before it sends the
    // next command would otherwise wait for text still in the buffer.
    out.flush();
}

void HeadlessClient::enqueue(const QString& command)
{
    // Blank lines and lines starting with '#' are dropped, so a script may hold comments. A '#'
    // further along the line belongs to the command.
    const QString trimmed = command.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return;
    commands.enqueue(trimmed);
    // The command starts from the event loop, not inside this call. Several lines read at once can
    // post several calls; next() checks busy and the queue itself, so a surplus call simply
    // returns.
    if (!busy)
        QTimer::singleShot(0, this, &HeadlessClient::next);
}

void HeadlessClient::readStandardInput()
{
    // A notifier leaves the event loop running between commands, which the timers, replies and
    // signals of the client depend on; waiting in a blocking read would hold all of them up.
    input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(input, &QSocketNotifier::activated, this, [this] {
        char buffer[4096];
        const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero means the end of input and a negative length an error; both are treated as the end.
        // An ended input stays ready for reading, so the notifier would fire over and over if it
        // were left enabled.
        if (length <= 0) {
            // End of input (as when the driving process is gone): the commands
            // queued so far still run, then the program ends.
            input->setEnabled(false);
            enqueue(QStringLiteral("quit"));
            return;
        }
        // A read can stop in the middle of a line or of a UTF-8 character, so bytes are collected
        // and decoded only when the newline has come. Reading "leave\nsle" and then "ep 50\n"
        // gives the commands "leave" and "sleep 50".
        pendingInput.append(buffer, int(length));
        int end;
        while ((end = pendingInput.indexOf('\n')) >= 0) {
            enqueue(QString::fromUtf8(pendingInput.left(end)));
            pendingInput.remove(0, end + 1);
        }
    });
}

// Says what failed and ends the program with status 1; no later command runs.
void HeadlessClient::fail(const QString& text)
{
    print(QStringLiteral("error %1").arg(text));
    // Later errors are still printed, but the first one alone clears the queue and asks for the
    // exit. The event loop may deliver more signals before it ends, and failed keeps next() and
    // waitUntil() from acting on them.
    if (failed)
        return;
    failed = true;
    commands.clear();
    if (input)
        input->setEnabled(false);
    QCoreApplication::exit(1);
}

// Runs then once the next finished reply of the service to operation on a path
// ending in path has been handled by the managers, with whether it succeeded.
void HeadlessClient::afterReply(
    const QByteArray& verb, const QString& path, const std::function<void(bool)>& then)
{
    // The access manager is shared, so replies to other calls pass through here as well; the verb
    // and the end of the path pick the one that is meant. Call this before making the request, so
    // that its reply finds the handler in place.
    QNetworkAccessManager* network = ServerClient::instance()->networkAccess();
    // The lambda has to disconnect itself, but the connection exists only after connect() has
    // returned. The shared pointer is captured empty in effect and filled by the assignment.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(network, &QNetworkAccessManager::finished, this,
        [this, verb, path, then, connection](QNetworkReply* reply) {
            // The service client sends every call with its verb named, as a custom operation.
            const QByteArray sent
                = reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
            // url().path() leaves out the query, and comparing just the end makes the server's
            // address and any leading part of the path irrelevant.
            if (sent != verb || !reply->url().path().endsWith(path))
                return;
            // Disconnected at the first match, so then runs once even if further replies fit.
            disconnect(*connection);
            // Read now and carried as a plain bool, because the reply may be gone when the zero
            // timer fires.
            const bool succeeded = reply->error() == QNetworkReply::NoError;
            // The managers' own handlers of this reply run after this signal.
            QTimer::singleShot(0, this, [then, succeeded] { then(succeeded); });
        });
}

void HeadlessClient::next()
{
    // More than one call can be pending in the event loop, so each checks for itself whether there
    // is anything to do.
    if (failed || busy || commands.isEmpty())
        return;
    busy = true;
    QStringList words;
    QString why;
    // A line that cannot be split ends the script; busy stays set in that case.
    if (!splitWords(commands.dequeue(), &words, &why))
        return fail(why);
    run(words);
}

void HeadlessClient::done()
{
    busy = false;
    // Going through the event loop lets signals and events of the finished command be handled
    // first, and keeps a long row of quick commands from nesting next(), run() and done() ever
    // deeper.
    QTimer::singleShot(0, this, &HeadlessClient::next);
}

// Goes on once condition holds, checked every 20 ms; says so with line, if any.
void HeadlessClient::waitUntil(const std::function<bool()>& condition, const QString& line)
{
    // There is no time limit: a condition that never comes true holds the script here until
    // something fails or the program is ended from outside. The first check comes after 20 ms,
    // even for a condition that holds already.
    auto* timer = new QTimer(this);
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, this, [this, timer, condition, line] {
        // After a failure the condition is no longer evaluated and done() is not called.
        if (failed || !condition())
            return;
        // deleteLater() instead of delete, because this runs inside the timer's own signal.
        timer->deleteLater();
        if (!line.isEmpty())
            print(line);
        done();
    });
    timer->start();
}

// Accepts the first pending contact invitation once the notifications list it,
// and goes on once its sender is a contact.
void HeadlessClient::acceptContact()
{
    // Three steps follow each other through callbacks: find a pending invitation, have it
    // accepted, then look for its sender in the contacts fetched afterwards. The command counts as
    // running until the last step calls done() or one of them fails.
    NotificationsManager* notifications = controller->notificationsManager();
    ContactManager* contacts = controller->contactManager();
    QJsonObject invite;
    for (const QJsonValue& value : notifications->notifications()) {
        const QJsonObject notification = value.toObject();
        // The status is checked as well as the type, so an invitation that is listed but already
        // dealt with is not accepted again.
        if (notification.value(QStringLiteral("type")).toString() == QLatin1String("invite:received")
            && notification.value(QStringLiteral("status")).toString() == QLatin1String("pending")) {
            invite = notification.value(QStringLiteral("invite")).toObject();
            break;
        }
    }
    if (invite.isEmpty()) {
        // None yet: look again once the notifications change.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection
            = connect(notifications, &NotificationsManager::notificationsChanged, this, [this, connection] {
                  // Each wait is good for one change. If there is still nothing pending, the new
                  // call connects again, so two waits are never open together.
                  disconnect(*connection);
                  acceptContact();
              });
        return;
    }
    const QString inviteId = invite.value(QStringLiteral("id")).toString();
    const QString userId
        = invite.value(QStringLiteral("from")).toObject().value(QStringLiteral("id")).toString();
    // Set up before acceptContactRequest() is called at the end, so the reply cannot be missed.
    // The second listener is added only after the acceptance succeeded, which keeps an earlier
    // fetch of the contacts from being mistaken for the one that matters.
    afterReply("POST", QStringLiteral("/accept"), [this, contacts, userId](bool succeeded) {
        if (!succeeded)
            return fail(QStringLiteral("the contact invitation could not be accepted"));
        // The list is fetched again after the acceptance.
        afterReply("GET", QStringLiteral("/me/contacts"), [this, contacts, userId](bool) {
            // Whether the fetch succeeded is not asked: the sender's presence in the list decides,
            // and a failed fetch that leaves the sender out ends in the same error.
            if (!contacts->contactForUserId(userId))
                return fail(QStringLiteral("not a contact: %1").arg(userId));
            print(QStringLiteral("contact %1").arg(userId));
            done();
        });
    });
    controller->contactManager()->acceptContactRequest(inviteId);
}

// Chooses a branch by the first word and, for commands with arguments, by the number of words. A
// branch ends with done(), with fail(), or by arranging for a later callback to call one of them;
// a path that did none of these would stop the script for good.
void HeadlessClient::run(const QStringList& words)
{
    SessionManager* sessions = controller->sessionManager();
    const QString command = words.value(0);
    if (command == QLatin1String("signin") && words.size() == 3) {
        NetworkManager* network = controller->networkManager();
        controller->userManager()->signin(words.at(1), words.at(2));
        // Online once the service answers, the STUN server is known and the event
        // channel is open: a session action sent before it would be dropped.
        waitUntil(
            [network] { return network->isOnline() && network->stunPort() != 0 && network->isChannelOpen(); },
            QStringLiteral("online"));
    } else if (command == QLatin1String("signup") && words.size() == 4) {
        // The count is taken before the call, so an answer that arrives during it is noticed too,
        // while messages from earlier commands do not end the wait.
        const int before = infoCount;
        controller->userManager()->signup(words.at(1), words.at(2), words.at(3));
        waitUntil([this, before] { return infoCount > before; });
    } else if (command == QLatin1String("recover") && words.size() == 2) {
        const int before = infoCount;
        controller->userManager()->recover(words.at(1));
        waitUntil([this, before] { return infoCount > before; });
    } else if ((command == QLatin1String("name") || command == QLatin1String("company")
                   || command == QLatin1String("picture"))
        && words.size() >= 2) {
        User* user = controller->userManager()->user();
        // "name Jonas Berg" gives "Jonas Berg". Several spaces between the words shrink to one
        // unless the text is quoted.
        const QString text = words.mid(1).join(QLatin1Char(' '));
        if (!user)
            return fail(QStringLiteral("not signed in"));
        if (command == QLatin1String("name"))
            user->updateName(text);
        else if (command == QLatin1String("company"))
            user->updateCompany(text);
        else
            user->upload(text);
        // The service's answer is not awaited. A refusal comes later through User::updateFailed
        // and ends the script at that point, possibly during another command.
        done();
    } else if ((command == QLatin1String("queue") || command == QLatin1String("invite"))
        && words.size() == 2) {
        // Only a contact can be invited: the list is fetched afresh when the id is not in it yet.
        const QString userId = words.at(1);
        ContactManager* contacts = controller->contactManager();
        // "invite" asks into the running session at once, "queue" for the next one.
        const bool now = command == QLatin1String("invite");
        if (now && !sessions->activeSession())
            return fail(QStringLiteral("no session to invite into"));
        // This runs either at once or after a fetch, so the contact is looked up inside it by id;
        // a pointer found earlier could not reflect the fetched list.
        const auto queue = [this, sessions, contacts, userId, now] {
            Contact* contact = contacts->contactForUserId(userId);
            if (!contact)
                return fail(QStringLiteral("not a contact: %1").arg(userId));
            if (now)
                sessions->inviteContactToSession(contact);
            else
                sessions->addToQueue(contact);
            done();
        };
        if (contacts->contactForUserId(userId))
            return queue();
        // The result of the fetch is ignored, since queue() fails by itself when the contact is
        // still missing. The listener is in place before the fetch begins.
        afterReply("GET", QStringLiteral("/me/contacts"), [queue](bool) { queue(); });
        contacts->fetchContacts();
    } else if (command == QLatin1String("invite-contact") && words.size() == 2) {
        const int before = contactRequestCount;
        controller->contactManager()->sendContactRequest(words.at(1));
        waitUntil([this, before] { return contactRequestCount > before; });
    } else if (command == QLatin1String("accept-contact")) {
        acceptContact();
    } else if (command == QLatin1String("create") && words.size() >= 2) {
        sessions->createSession(words.mid(1).join(QLatin1Char(' ')), QJsonObject{{"video", false}});
        // Goes on without waiting for the session; a script that needs somebody in it follows with
        // wait-participant.
        done();
    } else if (command == QLatin1String("accept-next")) {
        // Only the flag is set. The command has to run before the invitation arrives, because the
        // flag is looked at just once, on arrival.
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
            // An empty list does not count: otherwise the wait would end at once when nobody has
            // joined yet.
            return !list.isEmpty();
        });
    } else if (command == QLatin1String("wait-session-end")) {
        // This also holds when no session has been started, and the wait then ends at its first
        // check.
        waitUntil([sessions] { return !sessions->activeSession(); });
    } else if (command == QLatin1String("sleep") && words.size() == 2) {
        // toInt() gives 0 for text that is not a number, so the script then goes on without a
        // pause.
        QTimer::singleShot(words.at(1).toInt(), this, &HeadlessClient::done);
    } else if (command == QLatin1String("play") && words.size() == 2) {
        AudioPlayer* player = controller->kernel()->audioPlayer();
        const QString sound = words.at(1);
        player->play(sound, 1.0f, 1);
        // A negative slot right after play() means that the sound was not taken up. Without this
        // check a sound that never started would look like one that has ended, and "played" would
        // be printed for it.
        if (player->slotOf(sound) < 0) {
            fail(QStringLiteral("cannot play %1").arg(sound));
        } else {
            waitUntil(
                [player, sound] { return !player->isPlaying(sound); }, QStringLiteral("played ") + sound);
        }
    } else if (command == QLatin1String("stall-audio") && words.size() == 2) {
        controller->kernel()->stallNextBlock(words.at(1).toInt());
        done();
    } else if (command == QLatin1String("record") && words.size() == 2
        && (words.at(1) == QLatin1String("on") || words.at(1) == QLatin1String("off"))) {
        const bool on = words.at(1) == QLatin1String("on");
        // The video recording ends first, as the session page ends both.
        VideoProvider* own = sessions->self() ? sessions->self()->videoProvider() : nullptr;
        // Outside a session self() may be null, and then only the session recording is switched.
        if (!on && own && own->recording()) {
            own->setRecording(false);
            print(QStringLiteral("video-recording false"));
        }
        controller->recordingManager()->setRecording(on);
        done();
    } else if (command == QLatin1String("record") && words.size() == 3 && words.at(1) == QLatin1String("on")
        && words.at(2) == QLatin1String("video")) {
        VideoProvider* own = sessions->self() ? sessions->self()->videoProvider() : nullptr;
        controller->recordingManager()->setRecording(true);
        if (own)
            own->setRecording(true);
        // The state is read back after the request, so a missing own participant and a provider
        // that did not begin recording end in the same error. The session recording has been
        // requested by then.
        if (!own || !own->recording()) {
            fail(QStringLiteral("video recording needs the camera on"));
        } else {
            print(QStringLiteral("video-recording true"));
            done();
        }
    } else if (command == QLatin1String("share-screen") && words.size() == 2
        && (words.at(1) == QLatin1String("on") || words.at(1) == QLatin1String("off"))) {
        if (words.at(1) == QLatin1String("on")) {
            if (Participant* self = sessions->self())
                self->videoProvider()->setScreenIndex(0);
            // The screen and the source are set before the video starts. When video is on already,
            // say from a camera, only the source is switched and videoStart() is not called again.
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
            // The same order as for the screen: what to show, then the source, then the start if
            // video is off.
            cameras->setSelectedCamera(name);
            sessions->setVideoSource(VideoProvider::Camera);
            if (!sessions->videoEnabled())
                sessions->videoStart();
        }
        done();
    } else if (command == QLatin1String("video-frames")) {
        QElapsedTimer clock;
        // The clock is started once, and msecsSinceReference() gives that moment, so the lines of
        // one command carry the same time. From two commands a rate can be worked out: 100 frames
        // at 5000 and 160 at 7000 are 60 frames in 2000 ms, or 30 a second.
        clock.start();
        if (Participant* self = sessions->self())
            print(QStringLiteral("video-frames self %1 %2 %3")
                      .arg(self->videoProvider()->queuedFrameCount())
                      .arg(clock.msecsSinceReference())
                      .arg(self->videoProvider()->droppedFrameCount()));
        for (Participant* participant : sessions->participants())
            print(QStringLiteral("video-frames %1 %2 %3")
                      .arg(participant->id())
                      .arg(participant->outgoingFrameCount())
                      .arg(clock.msecsSinceReference()));
        done();
    } else if ((command == QLatin1String("mute") || command == QLatin1String("gain")
                   || command == QLatin1String("route"))
        && words.size() == 3) {
        mix(command, words.at(1), words.at(2));
    } else if (command == QLatin1String("monitor") && words.size() == 2) {
        // The command has no WHO of its own; "self" is filled in so that mix() can treat it like
        // the others.
        mix(command, QStringLiteral("self"), words.at(1));
    } else if (command == QLatin1String("test-ports")) {
        NetworkManager* network = controller->networkManager();
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection
            = connect(network, &NetworkManager::testPortsFinished, this, [this, connection](bool success) {
                  // Without this, the end of a later port test would call done() for whatever
                  // command is running then.
                  disconnect(*connection);
                  print(QStringLiteral("test-ports %1")
                            .arg(success ? QStringLiteral("true") : QStringLiteral("false")));
                  done();
              });
        network->startTestPorts();
    } else if (command == QLatin1String("recordings")) {
        int count = 0;
        for (FileManagerEntry* entry : controller->fileManager()->provider()->entries()) {
            if (!entry->isFile())
                continue;
            print(QStringLiteral("listed-recording %1 %2").arg(entry->size()).arg(entry->name()));
            ++count;
        }
        print(QStringLiteral("recordings %1").arg(count));
        done();
    } else if (command == QLatin1String("delete-recording") && words.size() >= 2) {
        const QString name = words.mid(1).join(QLatin1Char(' '));
        FileProvider* provider = controller->fileManager()->provider();
        // Searches the entries anew on each call and returns the path, or an empty string when the
        // name is not listed. One call finds the file to remove, and repeated calls tell when the
        // listing has lost it.
        const auto listed = [provider, name] {
            for (FileManagerEntry* entry : provider->entries()) {
                if (entry->isFile() && entry->name() == name)
                    return entry->path();
            }
            return QString();
        };
        const QString path = listed();
        // The empty path is caught first, so removeFile() is called only for a recording that is
        // listed.
        if (path.isEmpty() || !provider->removeFile(path))
            fail(QStringLiteral("cannot delete the recording %1").arg(name));
        else
            waitUntil([listed] { return listed().isEmpty(); }, QStringLiteral("deleted-recording ") + name);
    } else if (command == QLatin1String("leave")) {
        sessions->leaveSession();
        // Does not wait for the session to be over; wait-session-end does that.
        done();
    } else if (command == QLatin1String("signout")) {
        controller->userManager()->logout();
        done();
    } else if (command == QLatin1String("quit")) {
        // done() is left out on purpose of order: busy stays set, so commands queued after quit do
        // not start while the event loop is ending.
        QCoreApplication::quit();
    } else {
        // A known command with the wrong number of arguments ends up here too, for example
        // "signin" with only an address.
        fail(QStringLiteral("unknown command: %1").arg(words.join(QLatin1Char(' '))));
    }
}

// The mixer's controls of one participant ("self" for the own input), as the
// session page's tracks set them.
void HeadlessClient::mix(const QString& control, const QString& who, const QString& value)
{
    SessionManager* sessions = controller->sessionManager();
    Participant* target = nullptr;
    // self() can be null, which leads to the same error as an id that no participant has.
    if (who == QLatin1String("self")) {
        target = sessions->self();
    } else {
        for (Participant* participant : sessions->participants()) {
            if (participant->id() == who)
                target = participant;
        }
    }
    if (!target) {
        fail(QStringLiteral("no participant %1").arg(who));
        return;
    }
    const bool self = target == sessions->self();
    // The position in this list is the number given to setRoute(): 0 for "lr", 1 for "l" and 2 for
    // "r". Reordering it would change the routing.
    const QStringList routes{QStringLiteral("lr"), QStringLiteral("l"), QStringLiteral("r")};
    bool valid = true;
    if (control == QLatin1String("mute") || control == QLatin1String("monitor")) {
        // The word is checked before anything is set, so a value such as "yes" changes nothing and
        // is reported below.
        valid = value == QLatin1String("on") || value == QLatin1String("off");
        if (valid && control == QLatin1String("mute"))
            target->setMuted(value == QLatin1String("on"));
        else if (valid)
            target->setMonitor(value == QLatin1String("on"));
    } else if (control == QLatin1String("gain")) {
        // toFloat() clears valid for text that is not a number. Both limits are allowed, so 0 and
        // 1.5 pass and 1.6 is refused; "nan" fails the comparisons.
        const float gain = value.toFloat(&valid);
        valid = valid && gain >= 0.0f && gain <= 1.5f;
        if (valid)
            target->setGain(gain);
    } else {
        // Only a peer's audio is routed in the own output.
        valid = !self && routes.contains(value);
        if (valid)
            target->setRoute(int(routes.indexOf(value)));
    }
    if (!valid) {
        fail(QStringLiteral("cannot set %1 of %2 to %3").arg(control, who, value));
        return;
    }
    // Printed only after the control has been set, so a reader of the output can take the line as
    // confirmation that the call was made.
    print(QStringLiteral("mixed %1 %2 %3").arg(who, control, value));
    done();
}
