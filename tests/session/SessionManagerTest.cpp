/*
 * Runs a real Controller with its managers through whole sessions, against a fake service, a fake
 * STUN server and UDP sockets on loopback that stand for the other participants. Each test begins
 * signed in as alice with the recorded frames cleared. It calls the session manager as the
 * interface would, pushes service messages into the event channel, and then checks state, signals
 * and the frames the fake received, often with their order. The two fake servers outlive the
 * single test while the controller is rebuilt, so init() puts back the server settings that tests
 * change. Waits run the event loop, since client and fakes make no progress without it.
 */
#include "session/SessionManager.h"

#include "app/Controller.h"
#include "app/Logger.h"
#include "app/SettingsManager.h"
#include "audio/AudioKernel.h"
#include "service/NetworkManager.h"
#include "service/User.h"
#include "service/UserManager.h"
#include "session/ControlPacket.h"
#include "session/Participant.h"
#include "session/RingBuffer.h"
#include "session/SocketManager.h"
#include "support/FakeInternetGateway.h"
#include "support/FakeStunServer.h"
#include "support/JunkSender.h"
#include "support/fakeservice/FakeService.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkDatagram>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>
#include <atomic>
#include <memory>
#include <vector>

namespace {

QStringList sortedKeys(const QJsonObject& object)
{
    // One fixed order lets a payload's keys be compared as a whole with sorted({...}): a missing
    // key fails the check, and so does an extra one.
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

QStringList sorted(QStringList keys)
{
    keys.sort();
    return keys;
}

// A contact as the contact list hands it out: the other user's profile and a name.
QObject* makeContact(const QString& userId, const QString& name, QObject* parent)
{
    // The parent owns the contact. The tests pass the controller, so a contact is gone once the
    // controller is reset and must not be used after that.
    auto* contact = new QObject(parent);
    contact->setProperty("user", QJsonObject{{"id", userId}});
    contact->setProperty("name", name);
    return contact;
}

// The other end of a session: three UDP sockets on loopback and the endpoint
// keys that announce them.
struct Peer
{
    QUdpSocket audio;
    QUdpSocket video;
    // Pings arrive here, and a packet counts as the peer's control traffic when it leaves from
    // this socket: controlDatagrams() sends the same ping from the video socket and gets no
    // answer.
    QUdpSocket control;

    Peer()
    {
        // Port 0 lets the system choose free ports, so two peers can exist in one test. The
        // sockets have to be bound before joined() runs, because it announces their local ports.
        const QHostAddress host(QHostAddress::LocalHost);
        audio.bind(host, 0);
        video.bind(host, 0);
        control.bind(host, 0);
    }

    // Local and public ports are the same here; the public address is the caller's choice.
    // peerJoins() passes the client's own public address, which makes the peer look like a machine
    // behind the same router.
    QJsonObject joined(const QString& userId, const QString& publicAddress) const
    {
        return QJsonObject{{"user_id", userId}, {"user_name", "bob"}, {"version", "3.9.0"}, {"stereo", false},
            {"local_address", "127.0.0.1"}, {"local_port", audio.localPort()},
            {"local_video_port", video.localPort()}, {"local_control_port", control.localPort()},
            {"public_address", publicAddress}, {"public_port", audio.localPort()},
            {"public_video_port", video.localPort()}, {"public_control_port", control.localPort()}};
    }

    // The next datagram on the control socket within ms, or an empty one. The
    // event loop runs meanwhile, so that the client under test can send.
    QNetworkDatagram nextControl(int ms)
    {
        // Waits in steps of 10 ms, so ms is approximate. A datagram that is already there is
        // returned without running the event loop, which is why draining the socket in a loop ends
        // quickly.
        for (int waited = 0; !control.hasPendingDatagrams() && waited < ms; waited += 10)
            QTest::qWait(10);
        // The empty datagram stands for a time-out; callers tell it by isValid().
        return control.hasPendingDatagrams() ? control.receiveDatagram() : QNetworkDatagram();
    }
};

QByteArray packetBytes(quint32 kind, quint32 reserved, qint64 sentAt)
{
    // kind is a plain number so that kinds other than ping and pong can be sent too, as
    // controlDatagrams() does with 3 and 4. write() gets nothing but a pointer, so the array must
    // have its full size beforehand.
    ControlPacket packet;
    packet.kind = kind;
    packet.reserved = reserved;
    packet.sentAtMs = sentAt;
    QByteArray bytes(ControlPacket::size, '\0');
    packet.write(bytes.data());
    return bytes;
}

// Takes participantsMutex in the audio callback's place, once per block, and
// keeps the longest it had to wait for it.
class LockProbe : public QThread
{
public:
    // Looked at once per round. The owner sets it and then calls wait(), before reading the final
    // figure and before the probe is destroyed.
    std::atomic<bool> stop{false};
    // Written by the probe's thread and read by the test's thread, hence atomic.
    std::atomic<qint64> longestWaitMs{0};

protected:
    void run() override
    {
        QElapsedTimer waited;
        while (!stop.load()) {
            // The clock starts before lock() and is read before unlock(), so the figure is the
            // time spent waiting for the mutex and not the time it is held.
            waited.start();
            participantsMutex.lock();
            const qint64 ms = waited.elapsed();
            participantsMutex.unlock();
            // Loading and storing separately is enough because no other thread writes this value.
            longestWaitMs.store(std::max(longestWaitMs.load(), ms));
            // The pause lies outside the lock, so other threads can take the mutex between two
            // probes.
            QThread::usleep(2667);
        }
    }
};

} // namespace

// Announces deleted contacts as the contact list does.
class ContactList : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    // The argument is the deleted user's id. It is compared with the id inside a queued contact's
    // "user" property, not with the contact object.
    void contactDeleted(const QString& userId);
};

// The session life cycle and the control channel against the fake service, with
// the real controller and its managers and a fake STUN server.
class SessionManagerTest : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so a controller that still exists at the end goes
    // before the two servers it talks to.
    FakeService service;
    FakeStunServer stun;
    // Made anew by init() and destroyed by cleanup() for each test, so no session, queue or
    // participant is carried over.
    std::unique_ptr<Controller> controller;
    QString aliceId;
    QString bobId;
    QString carolId;
    // Both contacts belong to the current controller; init() replaces the pointers together with
    // it.
    QObject* bob = nullptr;
    QObject* carol = nullptr;

    // Asks the current controller at each call, so it must not be used after controller.reset().
    // channel() belongs to the fake service and still works then, which
    // shutdownLeavesBeforeGoodbye() relies on.
    SessionManager* sessions() { return controller->sessionManager(); }
    FakeEventChannel& channel() { return service.events(); }

    QStringList actionNames()
    {
        // Names come in the order of the recorded frames since the last clearFrames(); the checks
        // on what is sent before what rest on this. A frame without an action gives an empty text.
        QStringList names;
        for (const FakeEventChannel::Frame& frame : channel().frames())
            names.append(frame.json().value("action").toString());
        return names;
    }

    QJsonObject lastPayload(const QString& action)
    {
        // An action that was not sent gives an empty object rather than a failure, so tests wait
        // for the action first and then compare its payload.
        const QList<QJsonObject> found = channel().actions(action);
        return found.isEmpty() ? QJsonObject() : found.last().value("payload").toObject();
    }

    void signIn()
    {
        // The spy has to exist before signin() is called, or a quick answer could be missed and
        // wait() would run into its time limit.
        QSignalSpy greeted(controller->networkManager(), &NetworkManager::connected);
        controller->userManager()->signin(QStringLiteral("alice@example.org"), QStringLiteral("secret"));
        // Generous: a sanitized sign-in beside many other tests can take a while.
        QVERIFY(greeted.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!channel().actions("hello").isEmpty(), 30000);
        // The STUN server's address arrives with the first poll after sign-in.
        QTRY_COMPARE_WITH_TIMEOUT(controller->networkManager()->stunPort(), int(stun.port()), 30000);
        // Signing in must reach the session manager and the audio kernel too: both have to hold
        // the same participant for alice herself. If a check here fails, init() has failed, and Qt
        // Test skips the test function.
        QVERIFY(sessions()->self());
        QCOMPARE(sessions()->self()->id(), aliceId);
        QCOMPARE(controller->kernel()->selfParticipant(), sessions()->self());
    }

    // Starts a session with the queue and waits for the echo: calling, joined.
    void startCalling(const QList<QObject*>& invitees)
    {
        // The queue holds two contacts, so a longer list would not invite them all.
        for (QObject* invitee : invitees)
            sessions()->addToQueue(invitee);
        QSignalSpy calling(sessions(), &SessionManager::callingChanged);
        sessions()->createSession(QStringLiteral("Rehearsal"), QJsonObject{{"video", false}});
        // The join is the last step of a chain: the binding ends, "create_session" goes out, the
        // fake echoes the invitation, and the owner answers with "join_session". Waiting for it
        // means that the session has its id and the sockets are bound.
        QTRY_VERIFY_WITH_TIMEOUT(!channel().actions("join_session").isEmpty(), 15000);
        QVERIFY(sessions()->calling());
        QCOMPARE(calling.count(), 1);
    }

    // A peer joins the calling owner.
    Participant* peerJoins(Peer& peer, const QString& userId)
    {
        // The announcement goes in as a message of the service, and the participant appears when
        // the client has handled it. Sockets must be bound already, since their public address is
        // sent along.
        channel().push(
            "participant_joined", peer.joined(userId, sessions()->socketManager()->publicAddress()));
        for (int waited = 0; waited < 5000; waited += 20) {
            for (Participant* participant : sessions()->participants()) {
                if (participant->id() == userId)
                    return participant;
            }
            // Runs the event loop, without which the pushed message would not be handled. After
            // about 5 s the result is null, so callers check it before use.
            QTest::qWait(20);
        }
        return nullptr;
    }

    // Known once the binding has ended; startCalling() or an accepted invitation that reached its
    // join has to come first.
    quint16 ownControlPort() { return quint16(sessions()->socketManager()->localControlPort()); }

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<User*>();
        QVERIFY(service.listen());
        // The variable has to be set before init() builds the first Controller, and after
        // listen(), when the service's address is known.
        qputenv("TARVANE_SERVICE_URL", service.url().toUtf8());
        // The client learns the STUN address from the service, not from a local setting; signIn()
        // waits until it has arrived.
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
        // Accounts are added once for the whole run. Their ids are decimal numbers as text, which
        // idsAsNumbers() needs for toInt().
        aliceId = service.accounts().addAccount("alice", "alice@example.org", "secret");
        bobId = service.accounts().addAccount("bob", "bob@example.org", "secret");
        carolId = service.accounts().addAccount("carol", "carol@example.org", "secret");
        SettingsManager().setPortForwardAuto(true);
    }

    void init()
    {
        // The servers are shared, so a failing or late binding or a withheld echo from the
        // previous test would otherwise spoil the next one, even when that test returned early.
        stun.setBehaviour(FakeStunServer::Reflect);
        service.sessions().setWithheld("create_session", false);
        controller = std::make_unique<Controller>();
        // Replaces the search for a router before any session can start, so a test gets the same
        // answer on every network.
        sessions()->socketManager()->setUpnpDiscover(&FakeInternetGateway::noGateway);
        bob = makeContact(bobId, "bob", controller.get());
        carol = makeContact(carolId, "carol", controller.get());
        signIn();
        // Drops the frames of the sign-in. A "hello" found later was therefore caused by the test
        // itself, as channelClosedDuringSession() assumes.
        channel().clearFrames();
    }

    void cleanup()
    {
        // Harmless after a test that has reset the controller itself: the pointer is then null and
        // nothing happens.
        controller.reset();
        // Objects released with deleteLater() would otherwise wait for the event loop and could
        // outlive their test into the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Lets the requests and channel frames still on their way end before the
    // fake service goes.
    void cleanupTestCase()
    {
        QTest::qWait(500);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The changes are traced by count: bob and carol make 2, carol again makes none, dave takes
    // carol's place in one change and makes 3, and removing carol, who is no longer queued, makes
    // none.
    void queueHoldsTwo()
    {
        QSignalSpy changed(sessions(), &SessionManager::queueModelChanged);
        QObject* dave = makeContact("99", "dave", controller.get());
        sessions()->addToQueue(bob);
        sessions()->addToQueue(carol);
        sessions()->addToQueue(carol);
        QCOMPARE(changed.count(), 2);
        sessions()->addToQueue(dave);
        QCOMPARE(sessions()->queue(), (QList<QObject*>{bob, dave}));
        QCOMPARE(changed.count(), 3);
        sessions()->removeFromQueue(carol);
        QCOMPARE(changed.count(), 3);
    }

    // The contact list announces a deleted contact: it leaves the queue.
    void deletedContactLeavesTheQueue()
    {
        ContactList contacts;
        sessions()->setContactManager(&contacts, {});
        sessions()->addToQueue(bob);
        sessions()->addToQueue(carol);
        QSignalSpy changed(sessions(), &SessionManager::queueModelChanged);
        // An id that no queued contact has must not announce a change, or views would rebuild for
        // nothing.
        Q_EMIT contacts.contactDeleted(QStringLiteral("12345"));
        QCOMPARE(changed.count(), 0);
        Q_EMIT contacts.contactDeleted(bobId);
        QCOMPARE(sessions()->queue(), (QList<QObject*>{carol}));
        QCOMPARE(changed.count(), 1);
    }

    // Follows the owner from createSession() through the binding, "create_session", the echoed
    // invitation and "join_session" to the first participant, and compares the payloads as a
    // whole.
    void ownerRoadSendsEveryKey()
    {
        QSignalSpy started(sessions(), &SessionManager::sessionStarted);
        sessions()->addToQueue(bob);
        sessions()->addToQueue(carol);
        // Started and active are checked right after this call, with no wait in between, so both
        // must be set before createSession() returns.
        sessions()->createSession(QStringLiteral("Rehearsal"), QJsonObject{{"video", true}});
        // Active at once, before the binding request ends.
        QCOMPARE(started.count(), 1);
        QVERIFY(sessions()->activeSession());
        QVERIFY(controller->networkManager()->activeSession());

        QTRY_VERIFY_WITH_TIMEOUT(!channel().actions("create_session").isEmpty(), 8000);
        const QJsonObject create = lastPayload("create_session");
        // Comparing whole objects also rejects unexpected keys. The version is added to the
        // caller's properties, the invites keep the queue's order, and join_with_video repeats the
        // caller's "video" value.
        QCOMPARE(create,
            (QJsonObject{{"title", "Rehearsal"}, {"invites", QJsonArray{bobId, carolId}},
                {"properties", QJsonObject{{"video", true}, {"version", "3.9.0"}}},
                {"join_with_video", true}}));

        // The fake echoes the invitation: the owner calls and joins.
        QTRY_VERIFY_WITH_TIMEOUT(!channel().actions("join_session").isEmpty(), 5000);
        QVERIFY(sessions()->calling());
        const QJsonObject join = lastPayload("join_session");
        QCOMPARE(sortedKeys(join),
            sorted({"session_id", "version", "stereo", "local_address", "local_port", "local_video_port",
                "local_control_port", "public_address", "public_port", "public_video_port",
                "public_control_port", "audio_input_device_name", "audio_output_device_name",
                "audio_sample_rate", "video_camera_name", "video_camera_pixel_format",
                "video_camera_frame_resolution"}));
        const SocketManager* socketManager = sessions()->socketManager();
        // The owner does not choose the id: it comes with the echo, and the join has to name that
        // same session.
        QCOMPARE(join.value("session_id"), sessions()->session().value("session_id"));
        QCOMPARE(sessions()->session().value("session_title").toString(), QStringLiteral("Rehearsal"));
        QCOMPARE(join.value("version").toString(), QStringLiteral("3.9.0"));
        QCOMPARE(join.value("local_address").toString(), QStringLiteral("127.0.0.1"));
        // The announced ports must be those of the sockets really bound, or the other side would
        // send to ports where nobody listens.
        QCOMPARE(join.value("local_port").toInt(), socketManager->localAudioPort());
        QCOMPARE(join.value("local_video_port").toInt(), socketManager->localVideoPort());
        QCOMPARE(join.value("local_control_port").toInt(), socketManager->localControlPort());
        QCOMPARE(join.value("public_port").toInt(), socketManager->publicAudioPort());
        QCOMPARE(join.value("video_camera_frame_resolution").toString(), QStringLiteral("-1x-1"));
        QCOMPARE(join.value("video_camera_pixel_format").toString(), QStringLiteral("Not supported"));

        Peer peer;
        Participant* participant = peerJoins(peer, bobId);
        QVERIFY(participant);
        // The first participant to join ends the calling state; until then the owner counts as
        // ringing.
        QVERIFY(!sessions()->calling());
        QCOMPARE(participant->address(), QStringLiteral("127.0.0.1"));
        QCOMPARE(participant->controlPort(), int(peer.control.localPort()));

        // Invited into the running session: the session's facts go with it.
        QObject* dave = makeContact("42", "dave", controller.get());
        sessions()->inviteContactToSession(dave);
        // A null contact sends nothing, so the single "invite_to_session" expected below belongs
        // to dave.
        sessions()->inviteContactToSession(nullptr);
        QTRY_COMPARE(channel().actions("invite_to_session").size(), 1);
        QCOMPARE(lastPayload("invite_to_session"),
            (QJsonObject{{"session_id", join.value("session_id")}, {"user_id", "42"},
                {"properties", create.value("properties")}, {"join_with_video", true}}));
    }

    // A second "participant_joined" of the same user adds nothing and leaves
    // calling as it was; the service repeating it is logged once (and with a
    // count once the repeats outlast a second), not once each.
    void duplicateJoinAddsNothing()
    {
        startCalling({bob, carol});
        Peer peer;
        QVERIFY(peerJoins(peer, bobId));
        // The first join has ended calling. It is switched on again so that a repeat which wrongly
        // ended it would be seen.
        sessions()->setCalling(true);
        QSignalSpy model(sessions(), &SessionManager::participantsModelChanged);
        qint64 mark = 0;
        // Moves mark to the present end of the log; later calls return what was added after it and
        // move it on.
        Logger::instance()->consoleSince(0, &mark);
        for (int i = 0; i < 50; ++i)
            channel().push("participant_joined", peer.joined(bobId, QStringLiteral("127.0.0.1")));
        // There is no signal to wait for when nothing should happen, so the test gives the 50
        // messages a fixed time to be handled.
        QTest::qWait(200);
        QCOMPARE(sessions()->participants().size(), 1);
        QCOMPARE(model.count(), 0);
        QVERIFY(sessions()->calling());
        QString logged;
        // The condition is evaluated repeatedly and each call returns new text alone, so the
        // pieces are added up. Plain assignment would lose a line that arrived in an earlier
        // round.
        QTRY_VERIFY(
            (logged += Logger::instance()->consoleSince(mark, &mark))
                .contains(
                    QStringLiteral("SessionManager - User %1 is already in session. Ignoring").arg(bobId)));
        QTest::qWait(2500); // the logger's next ticks
        logged += Logger::instance()->consoleSince(mark, &mark);
        // Two lines are allowed: the first message and one with the count of its repeats. A line
        // per message would give 50.
        const int lines = logged.count(QStringLiteral("is already in session"));
        QVERIFY2(lines <= 2, qPrintable(logged));

        // Our own join elsewhere answers the call dialog and nothing more.
        QSignalSpy answered(sessions(), &SessionManager::callAnswered);
        // This join carries alice's own id, so it must not add her as a participant: the list
        // still holds bob alone.
        channel().push("participant_joined", QJsonObject{{"user_id", aliceId}});
        QVERIFY(answered.wait(5000));
        QCOMPARE(sessions()->participants().size(), 1);
    }

    // Sign-out: "leave_session", one "report_metrics" per participant, then "byebye".
    void signOutLeavesThenReportsThenSaysGoodbye()
    {
        startCalling({bob, carol});
        Peer first;
        Peer second;
        QVERIFY(peerJoins(first, bobId));
        QVERIFY(peerJoins(second, carolId));
        // Taken now, because signing out ends the session and its data can no longer be asked for
        // the id that the payload must carry.
        const QJsonValue sessionId = sessions()->session().value("session_id");
        channel().clearFrames();

        // What a sign-out hands the session manager: no user. (The account side
        // of signing out, REST call and token store, is the user manager's test.)
        controller->userManager()->setUser(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(actionNames().contains("byebye"), 5000);
        // The channel has to stay open until the leave and both reports are out; a goodbye sent
        // earlier would cut them off.
        QCOMPARE(actionNames().mid(0, 4),
            (QStringList{"leave_session", "report_metrics", "report_metrics", "byebye"}));
        QCOMPARE(lastPayload("leave_session"), (QJsonObject{{"session_id", sessionId}}));
        const QList<QJsonObject> reports = channel().actions("report_metrics");
        // The reports follow the order of joining, bob before carol.
        QCOMPARE(reports.at(0).value("payload").toObject().value("user_to").toString(), bobId);
        QCOMPARE(reports.at(1).value("payload").toObject().value("user_to").toString(), carolId);
        QCOMPARE(sortedKeys(reports.at(0).value("payload").toObject()),
            sorted({"session_id", "session_duration", "version", "user_to", "audio_packets_sent",
                "audio_packets_received", "average_latency"}));
        // Signing out clears what belongs to the user as well as the session: the queue and the
        // participant for alice herself, which the audio kernel must let go of too.
        QVERIFY(!sessions()->activeSession());
        QVERIFY(sessions()->participants().isEmpty());
        QVERIFY(sessions()->queue().isEmpty());
        QVERIFY(!sessions()->self());
        QVERIFY(!controller->kernel()->selfParticipant());
        // The channel was closed normally.
        QTRY_COMPARE(channel().openConnections(), 0);
    }

    void rejections_data()
    {
        QTest::addColumn<bool>("secondJoins");
        QTest::newRow("both reject: the second leaves") << false;
        QTest::newRow("one rejects, one joins: the session goes on") << true;
    }

    void rejections()
    {
        QFETCH(bool, secondJoins);
        QSignalSpy rejected(sessions(), &SessionManager::invitationRejected);
        // The lookup knows bob and not carol. A rejection from a user without a contact is handled
        // but gives no message, because there is no name to show.
        sessions()->setContactManager(
            nullptr, [this](const QString& id) -> QObject* { return id == bobId ? bob : nullptr; });
        startCalling({bob, carol});
        channel().push("session_invitation_rejected", QJsonObject{{"user_id", bobId}, {"reason", "busy"}});
        QTRY_COMPARE(rejected.count(), 1);
        // The contact is named "bob"; the message begins with a capital letter.
        QCOMPARE(rejected.first().first().toString(),
            QStringLiteral("Bob couldn't accept your session invitation."));
        // One of two invitees has declined, and the other may still join, so the session goes on.
        QVERIFY(sessions()->activeSession());

        Peer peer;
        if (secondJoins)
            QVERIFY(peerJoins(peer, carolId));
        else
            channel().push(
                "session_invitation_rejected", QJsonObject{{"user_id", carolId}, {"reason", "busy"}});
        // When the session should stay active the next check would pass at once, before a wrong
        // leave had a chance to happen; hence the pause.
        if (secondJoins)
            QTest::qWait(200);
        QTRY_COMPARE(sessions()->activeSession(), secondJoins);
        QTRY_COMPARE(channel().actions("leave_session").size(), secondJoins ? 0 : 1);
        QCOMPARE(rejected.count(), 1); // carol is no contact: no message
    }

    void rejectionsInARunningSession_data()
    {
        QTest::addColumn<bool>("invitee");
        QTest::addColumn<bool>("invitedCarol");
        QTest::addColumn<bool>("message");
        // The columns say whether alice was invited herself, whether she invited carol, and
        // whether she should see a message. The last row differs from the second in the invitation
        // alone, so it shows that being the owner is not enough.
        QTest::newRow("invitee hears another user's rejection") << true << false << false;
        QTest::newRow("owner hears its own invitee decline") << false << true << true;
        QTest::newRow("owner hears someone else's invitee decline") << false << false << false;
    }

    // Bob is in the session with alice; carol declines an invitation into it.
    // Whoever invited carol hears of it; nobody leaves a session that has a
    // participant, and nobody acts on someone else's invitee.
    void rejectionsInARunningSession()
    {
        QFETCH(bool, invitee);
        QFETCH(bool, invitedCarol);
        QFETCH(bool, message);
        sessions()->setContactManager(
            nullptr, [this](const QString& id) -> QObject* { return id == carolId ? carol : nullptr; });
        Peer peer;
        if (invitee) {
            channel().push("session_invitation",
                QJsonObject{{"invited_by", QJsonObject{{"id", bobId}, {"name", "bob"}}},
                    {"session_id", "s-running"}, {"session_title", "Jam"},
                    {"properties", QJsonObject{{"video", false}}}});
            // acceptInvitation() takes no invitation as an argument but works on the stored one,
            // so the message has to be handled before it is called.
            QTRY_COMPARE(sessions()->session().value("session_id").toString(), QStringLiteral("s-running"));
            sessions()->acceptInvitation(false);
            QTRY_VERIFY_WITH_TIMEOUT(!channel().actions("join_session").isEmpty(), 8000);
        } else {
            startCalling({bob});
        }
        // A participant is present from here on, so a rejection can no longer mean that nobody is
        // coming.
        QVERIFY(peerJoins(peer, bobId));
        if (invitedCarol)
            sessions()->inviteContactToSession(carol);

        // Both spies start after the set-up, so they count the effects of carol's rejection and
        // nothing earlier.
        QSignalSpy rejected(sessions(), &SessionManager::invitationRejected);
        QSignalSpy ended(sessions(), &SessionManager::sessionEnded);
        channel().push("session_invitation_rejected", QJsonObject{{"user_id", carolId}, {"reason", "busy"}});
        if (message) {
            QVERIFY(rejected.wait(5000));
            QCOMPARE(rejected.first().first().toString(),
                QStringLiteral("Carol couldn't accept your session invitation."));
        } else {
            // Silence is expected in this branch, so the test waits a fixed time and then finds
            // the count still at 0.
            QTest::qWait(300);
            QCOMPARE(rejected.count(), 0);
        }
        QCOMPARE(ended.count(), 0);
        QVERIFY(sessions()->activeSession());
        QCOMPARE(sessions()->participants().size(), 1);
        QVERIFY(channel().actions("leave_session").isEmpty());
    }

    void participantLeftWhileCallingLeaves()
    {
        // Bob is invited but has not joined, so his leaving ends the call. With no participant
        // there is nothing to report, and the leave goes out alone.
        startCalling({bob});
        channel().push("participant_left", QJsonObject{{"user_id", bobId}});
        QTRY_VERIFY(!sessions()->activeSession());
        QVERIFY(!sessions()->calling());
        QTRY_COMPARE(channel().actions("leave_session").size(), 1);
        QVERIFY(channel().actions("report_metrics").isEmpty());
    }

    void theLastDepartureReportsAndLeaves()
    {
        startCalling({bob});
        Peer peer;
        QVERIFY(peerJoins(peer, bobId));
        channel().push("participant_left", QJsonObject{{"user_id", bobId}});
        QTRY_VERIFY(!sessions()->activeSession());
        // The order is the reverse of the one at sign-out: the departing participant is reported
        // first, and the session is left because nobody remains in it.
        QTRY_COMPARE(actionNames().filter(QRegularExpression("leave_session|report_metrics")),
            (QStringList{"report_metrics", "leave_session"}));
    }

    void callingTimesOut()
    {
        startCalling({bob});
        // Takes the first QTimer found below the session manager. The checks on interval and
        // single shot also guard this choice, should another timer be added there.
        auto* timer = sessions()->findChild<QTimer*>();
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 30000);
        QVERIFY(timer->isSingleShot());
        // Setting calling again restarts the timer and announces it again.
        QSignalSpy calling(sessions(), &SessionManager::callingChanged);
        // The value does not change here, yet one signal is expected: calling again starts the
        // waiting time anew.
        sessions()->setCalling(true);
        QCOMPARE(calling.count(), 1);

        // Fires the timer by hand instead of waiting 30 s. With a direct connection the slots have
        // run before this returns, so the state can be checked at once.
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
        QVERIFY(!sessions()->calling());
        QVERIFY(!sessions()->activeSession());
        QTRY_COMPARE(channel().actions("leave_session").size(), 1);
    }

    void inviteeRoad_data()
    {
        QTest::addColumn<bool>("bindingWorks");
        QTest::newRow("binding works: join") << true;
        QTest::newRow("binding fails: never active, told, no join") << false;
    }

    void inviteeRoad()
    {
        QFETCH(bool, bindingWorks);
        if (!bindingWorks)
            stun.setBehaviour(FakeStunServer::BindingError);
        QSignalSpy invited(sessions(), &SessionManager::invitationReceived);
        const QJsonObject invitation{{"invited_by", QJsonObject{{"id", bobId}, {"name", "bob"}}},
            {"session_id", "s-7"}, {"session_title", "Jam"}, {"properties", QJsonObject{{"video", false}}}};
        channel().push("session_invitation", invitation);
        QVERIFY(invited.wait(5000));
        // The invitation is kept exactly as it was received, keys and value types included.
        QCOMPARE(sessions()->session(), invitation);

        QSignalSpy started(sessions(), &SessionManager::sessionStarted);
        QSignalSpy failed(sessions(), &SessionManager::sessionFailed);
        sessions()->acceptInvitation(false);
        // Unlike the owner, who is active at once, an invitee becomes active when the binding has
        // succeeded. Otherwise a failed binding would show a session that never was.
        QVERIFY(!sessions()->activeSession());
        if (!bindingWorks) {
            // A session without sockets would wait for nothing: the user hears
            // why, and the inviter at once, through a rejection.
            QVERIFY(failed.wait(8000));
            QCOMPARE(started.count(), 0);
            QVERIFY(!sessions()->activeSession());
            // The stored invitation goes as well, so it cannot be accepted a second time after its
            // inviter was told no.
            QVERIFY(sessions()->session().isEmpty());
            QVERIFY(channel().actions("join_session").isEmpty());
            QTRY_COMPARE(channel().actions("reject_invitation").size(), 1);
            QCOMPARE(lastPayload("reject_invitation"),
                (QJsonObject{{"session_id", "s-7"}, {"reason", "connection_failed"}}));
            QVERIFY(Logger::instance()->console().contains("SessionManager - Failed to initialize session"));
            return;
        }
        QVERIFY(started.wait(8000));
        QVERIFY(sessions()->activeSession());
        // Exactly one join may go out, and it names the session of the accepted invitation.
        QTRY_COMPARE(channel().actions("join_session").size(), 1);
        QCOMPARE(lastPayload("join_session").value("session_id").toString(), QStringLiteral("s-7"));
        QCOMPARE(failed.count(), 0);
    }

    void inviteeStart_data()
    {
        QTest::addColumn<bool>("channelDrops");
        QTest::addColumn<bool>("membersAnnounced");
        QTest::newRow("the channel is down when the binding ends: the join waits for it") << true << true;
        QTest::newRow("no member is announced: the start fails and leaves") << false << false;
    }

    // Every accepted invitation ends in a join that reaches the service, or in
    // a failure the user sees within the start's time-out.
    void inviteeStart()
    {
        QFETCH(bool, channelDrops);
        QFETCH(bool, membersAnnounced);
        NetworkManager* network = controller->networkManager();
        // Short delays between attempts keep the time without a channel brief once the fake
        // accepts connections again.
        network->setReconnectBackoff(100, 400, 60000);
        // With the channel away the limit is set far out, so that it cannot end the start before
        // the join gets through. In the other row 1500 ms is the limit under test, and the log
        // line names it.
        sessions()->setSessionStartTimeout(channelDrops ? 60000 : 1500);
        stun.setBehaviour(FakeStunServer::Late);
        // The late answer keeps the binding open for about a second, time enough to take the
        // channel down while it runs.
        stun.setLateDelay(1000);
        channel().push("session_invitation",
            QJsonObject{{"invited_by", QJsonObject{{"id", bobId}, {"name", "bob"}}}, {"session_id", "s-5"},
                {"session_title", "Jam"}, {"properties", QJsonObject{{"video", false}}}});
        QTRY_COMPARE(sessions()->session().value("session_id").toString(), QStringLiteral("s-5"));
        QSignalSpy started(sessions(), &SessionManager::sessionStarted);
        QSignalSpy failed(sessions(), &SessionManager::sessionFailed);
        sessions()->acceptInvitation(false);
        if (channelDrops) {
            // The channel goes while the binding runs, and stays away past its end.
            channel().setRefusing(true);
            // Refusing is switched on before the connections are dropped; in the other order the
            // client could be back before the binding ends.
            channel().dropAll();
            QTRY_VERIFY_WITH_TIMEOUT(!network->isChannelOpen(), 5000);
            QVERIFY(started.wait(10000));
            // The session has started although the join could not be sent. The one owed action is
            // that join, kept until the channel returns.
            QCOMPARE(sessions()->owedActions(), 1);
            QTest::qWait(300);
            QVERIFY(channel().actions("join_session").isEmpty());
            channel().setRefusing(false);
        }
        QTRY_COMPARE_WITH_TIMEOUT(channel().actions("join_session").size(), 1, 15000);
        QCOMPARE(lastPayload("join_session").value("session_id").toString(), QStringLiteral("s-5"));
        if (membersAnnounced) {
            Peer peer;
            QVERIFY(peerJoins(peer, bobId));
            // With bob announced, the start is complete: even a limit of 1 ms must not end the
            // session any more.
            sessions()->setSessionStartTimeout(1);
            QTest::qWait(200);
            QVERIFY(sessions()->activeSession());
            QCOMPARE(failed.count(), 0);
            return;
        }
        QVERIFY(failed.wait(10000));
        QVERIFY(!sessions()->activeSession());
        // The join has reached the service, so giving up needs a leave. A session that fails
        // before its join sends none, as sessionThatCannotStart() checks.
        QTRY_COMPARE(channel().actions("leave_session").size(), 1);
        QCOMPARE(lastPayload("leave_session").value("session_id").toString(), QStringLiteral("s-5"));
        QVERIFY(Logger::instance()->console().contains(
            "SessionManager - No member of the joined session was announced within 1500 ms"));
    }

    void malformedInvitations_data()
    {
        QTest::addColumn<QJsonObject>("invitation");
        QTest::addColumn<bool>("wellFormed");
        const QJsonObject by{{"id", "u-2"}, {"name", "bob"}};
        const QJsonObject good{{"invited_by", by}, {"session_id", "s-1"}, {"session_title", "Jam"},
            {"properties", QJsonObject{{"video", true}}}};
        // Copies the good invitation and alters one key, so that each row made this way has a
        // single reason to be refused. Undefined removes the key, while null stays in as a value:
        // for "properties" the first is accepted and the second is not.
        const auto with = [&good](const QString& key, const QJsonValue& value) {
            QJsonObject changed = good;
            if (value.isUndefined())
                changed.remove(key);
            else
                changed.insert(key, value);
            return changed;
        };
        QTest::newRow("well formed") << good << true;
        // Title, properties and the inviter's name are absent here as well, so this row also shows
        // which keys may be left out.
        QTest::newRow("numeric ids") << QJsonObject{{"invited_by", QJsonObject{{"id", 2}}}, {"session_id", 7}}
                                     << true;
        QTest::newRow("no properties (clients before 3.3.0)")
            << with("properties", QJsonValue::Undefined) << true;
        QTest::newRow("null properties") << with("properties", QJsonValue::Null) << false;
        QTest::newRow("properties a text") << with("properties", "video") << false;
        QTest::newRow("properties without video") << with("properties", QJsonObject{}) << false;
        QTest::newRow("video a text") << with("properties", QJsonObject{{"video", "yes"}}) << false;
        QTest::newRow("no invited_by") << with("invited_by", QJsonValue::Undefined) << false;
        QTest::newRow("null invited_by") << with("invited_by", QJsonValue::Null) << false;
        QTest::newRow("invited_by a text") << with("invited_by", "u-2") << false;
        QTest::newRow("invited_by without id") << with("invited_by", QJsonObject{{"name", "bob"}}) << false;
        QTest::newRow("invited_by name a number")
            << with("invited_by", QJsonObject{{"id", "u-2"}, {"name", 3}}) << false;
        QTest::newRow("no session_id") << with("session_id", QJsonValue::Undefined) << false;
        QTest::newRow("null session_id") << with("session_id", QJsonValue::Null) << false;
        QTest::newRow("empty session_id") << with("session_id", "") << false;
        QTest::newRow("session_id an object") << with("session_id", QJsonObject{{"id", 1}}) << false;
        QTest::newRow("session_title an array") << with("session_title", QJsonArray{"Jam"}) << false;
    }

    // Only an invitation that carries what the interface reads reaches it; the
    // others are logged and go no further.
    void malformedInvitations()
    {
        QFETCH(QJsonObject, invitation);
        QFETCH(bool, wellFormed);
        QSignalSpy invited(sessions(), &SessionManager::invitationReceived);
        // The logger is one object for the whole process and still holds lines from earlier rows,
        // so the check counts from here.
        const int logged = Logger::instance()->console().count("Ignored a malformed invitation");
        channel().push("session_invitation", invitation);
        // A well-formed invitation after it shows that the first was handled.
        QJsonObject next{{"invited_by", QJsonObject{{"id", bobId}}}, {"session_id", "s-next"}};
        channel().push("session_invitation", next);
        // Messages are handled in the order pushed. Once the second invitation is stored, the
        // first has been either announced or refused, and the counts are final.
        QTRY_COMPARE(sessions()->session(), next);
        // The second invitation always adds one signal, so 2 means that the first got through and
        // 1 that it did not.
        QCOMPARE(invited.count(), wellFormed ? 2 : 1);
        if (wellFormed)
            QCOMPARE(invited.first().first().toJsonObject(), invitation);
        QTRY_COMPARE(Logger::instance()->console().count("Ignored a malformed invitation"),
            logged + (wellFormed ? 0 : 1));
        // Asks the rule itself as well as observing its effect; the second argument may be null.
        QCOMPARE(SessionManager::isWellFormedInvitation(invitation, nullptr), wellFormed);
    }

    // Losing network access ends the session's active state for every face of
    // the client (the window and the headless one), but is no leave.
    void networkLossEndsTheActiveState()
    {
        startCalling({bob});
        Peer peer;
        QVERIFY(peerJoins(peer, bobId));
        channel().clearFrames();
        QSignalSpy ended(sessions(), &SessionManager::sessionEnded);
        // One poll tick that finds the service, then one that does not.
        NetworkManager* network = controller->networkManager();
        QSignalSpy reached(network, &NetworkManager::accessTestSucceeded);
        QTimerEvent tick(0);
        // Hands the poll's timer event straight to the network manager, so the test need not wait
        // for its real interval.
        QCoreApplication::sendEvent(network, &tick);
        QVERIFY(reached.wait(10000));
        // The override stays in the shared fake until it is cleared; left in place it would meet
        // the version requests of later tests too.
        service.http().setResponse("GET", "/version", FakeResponse::error(503));
        QCoreApplication::sendEvent(network, &tick);
        QVERIFY(ended.wait(10000));
        service.http().clearOverrides();
        QVERIFY(!sessions()->activeSession());
        // Participants and session data stay, since the connection between the peers may outlast
        // the loss of the service. Only a leave or a new session removes them.
        QCOMPARE(sessions()->participants().size(), 1);
        QVERIFY(!sessions()->session().isEmpty());
        // Gives a wrongly sent leave time to arrive before its absence is checked.
        QTest::qWait(200);
        QVERIFY(channel().actions("leave_session").isEmpty());
        QVERIFY(Logger::instance()->console().contains(
            "SessionManager - Network access lost: the session is no longer active"));
    }

    void sessionThatCannotStart_data()
    {
        QTest::addColumn<int>("stunBehaviour");
        QTest::addColumn<bool>("echoWithheld");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("STUN error response")
            << int(FakeStunServer::BindingError) << false << "SessionManager - Failed to initialize session";
        QTest::newRow("echo never comes")
            << int(FakeStunServer::Reflect) << true
            << "SessionManager - The service did not confirm the session within 1000 ms";
    }

    // The owner's session ends, and the user hears of it, when its binding
    // fails or the service never confirms "create_session".
    void sessionThatCannotStart()
    {
        QFETCH(int, stunBehaviour);
        QFETCH(bool, echoWithheld);
        QFETCH(QString, logLine);
        stun.setBehaviour(FakeStunServer::Behaviour(stunBehaviour));
        // With the echo withheld the service accepts "create_session" and stays silent, so the
        // owner never gets a session id.
        service.sessions().setWithheld("create_session", echoWithheld);
        sessions()->setSessionStartTimeout(1000);
        QSignalSpy failed(sessions(), &SessionManager::sessionFailed);
        QSignalSpy ended(sessions(), &SessionManager::sessionEnded);
        sessions()->addToQueue(bob);
        sessions()->createSession(QStringLiteral("Rehearsal"), QJsonObject{{"video", false}});
        // The owner is active before anything is confirmed, so a failed start has to take this
        // state back and announce the end, once.
        QVERIFY(sessions()->activeSession());

        QVERIFY(failed.wait(15000));
        QCOMPARE(failed.count(), 1);
        QVERIFY(!failed.first().first().toString().isEmpty());
        QVERIFY(!sessions()->activeSession());
        QCOMPARE(ended.count(), 1);
        QVERIFY(!sessions()->calling());
        QVERIFY(sessions()->session().isEmpty());
        // The sockets of the failed start must be closed; the next session binds its own.
        QVERIFY(!sessions()->socketManager()->audioSocket());
        // A failed binding stops the start before anything is sent. When the echo is missing, the
        // creation has gone out once already.
        QCOMPARE(channel().actions("create_session").size(), echoWithheld ? 1 : 0);
        QVERIFY(channel().actions("join_session").isEmpty());
        QVERIFY(channel().actions("leave_session").isEmpty());
        QVERIFY(Logger::instance()->console().contains(logLine));
    }

    // A new session leaves the running one first: its participants report
    // under its own id and none of them outlives it.
    void creatingAgainLeavesTheRunningSession()
    {
        startCalling({bob});
        Peer peer;
        // QPointer turns null when the participant is deleted, which makes it possible to watch
        // the object without keeping a dangling pointer.
        QPointer<Participant> old = peerJoins(peer, bobId);
        QVERIFY(old);
        // Kept as text, because createSession() replaces the session data and the leave and the
        // report must still carry the old id.
        const QString oldId = sessions()->session().value("session_id").toString();
        QVERIFY(!oldId.isEmpty());
        channel().clearFrames();

        sessions()->createSession(QStringLiteral("Second"), QJsonObject{{"video", false}});
        QVERIFY(sessions()->activeSession());
        // The list is empty as soon as createSession() returns; the object itself may be deleted a
        // little later, so the next check waits for it.
        QVERIFY(sessions()->participants().isEmpty());
        QTRY_VERIFY(!old);
        QTRY_VERIFY_WITH_TIMEOUT(!channel().actions("create_session").isEmpty(), 8000);
        // The old session is left and reported before the new one is created, so the service never
        // sees alice in both.
        QCOMPARE(actionNames().mid(0, 3), (QStringList{"leave_session", "report_metrics", "create_session"}));
        QCOMPARE(lastPayload("leave_session").value("session_id").toString(), oldId);
        QCOMPARE(lastPayload("report_metrics").value("session_id").toString(), oldId);
        QCOMPARE(lastPayload("report_metrics").value("user_to").toString(), bobId);
    }

    void idsAsNumbers_data()
    {
        QTest::addColumn<bool>("joinedAsNumber");
        QTest::addColumn<bool>("leftAsNumber");
        QTest::newRow("number joins, number leaves") << true << true;
        QTest::newRow("number joins, text leaves") << true << false;
        QTest::newRow("text joins, number leaves") << false << true;
    }

    // A user id may come as a number: it is the same participant either way.
    void idsAsNumbers()
    {
        QFETCH(bool, joinedAsNumber);
        QFETCH(bool, leftAsNumber);
        // The same id once as a JSON number and once as text. Compared without conversion the two
        // would differ, and a departure in the other form would match no participant.
        const auto idValue
            = [this](bool number) { return number ? QJsonValue(bobId.toInt()) : QJsonValue(bobId); };
        startCalling({bob});
        Peer peer;
        QJsonObject joined = peer.joined(bobId, sessions()->socketManager()->publicAddress());
        joined["user_id"] = idValue(joinedAsNumber);
        channel().push("participant_joined", joined);
        QTRY_COMPARE(sessions()->participants().size(), 1);
        QCOMPARE(sessions()->participants().first()->id(), bobId);
        // Were the numeric id not recognised, this would add a second participant; the departure
        // would then leave one behind and the session would stay active.
        channel().push("participant_joined", joined); // the same one again adds nothing
        channel().push("participant_left", QJsonObject{{"user_id", idValue(leftAsNumber)}});
        QTRY_VERIFY(!sessions()->activeSession());
        QVERIFY(sessions()->participants().isEmpty());
        QTRY_COMPARE(channel().actions("report_metrics").size(), 1);
        QCOMPARE(lastPayload("report_metrics").value("user_to").toString(), bobId);
    }

    void rejectingAnInvitation()
    {
        channel().push("session_invitation",
            QJsonObject{{"invited_by", QJsonObject{{"id", bobId}}}, {"session_id", "s-9"}});
        QTRY_COMPARE(sessions()->session().value("session_id").toString(), QStringLiteral("s-9"));
        // The reason goes to the service unchanged, next to the id of the stored invitation. The
        // invitation is then forgotten.
        sessions()->rejectInvitation(QStringLiteral("user_rejected"));
        QTRY_COMPARE(channel().actions("reject_invitation").size(), 1);
        QCOMPARE(lastPayload("reject_invitation"),
            (QJsonObject{{"session_id", "s-9"}, {"reason", "user_rejected"}}));
        QVERIFY(sessions()->session().isEmpty());
        QVERIFY(!sessions()->activeSession());
    }

    // A cancellation of the invitation at hand is announced; it stays stored.
    void cancelledInvitation()
    {
        const QJsonObject invitation{{"invited_by", QJsonObject{{"id", bobId}}}, {"session_id", "s-4"}};
        channel().push("session_invitation", invitation);
        QTRY_COMPARE(sessions()->session(), invitation);
        QSignalSpy cancelled(sessions(), &SessionManager::sessionCancelled);
        // This one names another session and is pushed first. When the signal for "s-4" arrives it
        // has been handled too, so a count of 1 shows that it was passed over.
        channel().push("session_cancelled", QJsonObject{{"session_id", "s-3"}});
        channel().push("session_cancelled", QJsonObject{{"session_id", "s-4"}});
        QVERIFY(cancelled.wait(5000));
        QTest::qWait(100);
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(sessions()->session(), invitation);
    }

    // A second invitation while the accepted one binds must not take its place.
    void acceptedInvitationKeepsItsSession()
    {
        stun.setBehaviour(FakeStunServer::Late);
        // Keeps the binding of the accepted invitation open for half a second, so the next
        // invitation arrives while no join has been sent.
        stun.setLateDelay(500);
        channel().push("session_invitation",
            QJsonObject{{"invited_by", QJsonObject{{"id", bobId}}}, {"session_id", "accepted"}});
        QTRY_COMPARE(sessions()->session().value("session_id").toString(), QStringLiteral("accepted"));
        sessions()->acceptInvitation(false);
        channel().push("session_invitation",
            QJsonObject{{"invited_by", QJsonObject{{"id", carolId}}}, {"session_id", "other"}});
        QTRY_VERIFY_WITH_TIMEOUT(!channel().actions("join_session").isEmpty(), 8000);
        QCOMPARE(lastPayload("join_session").value("session_id").toString(), QStringLiteral("accepted"));
        // Both the join and the stored session must still be the accepted one, or alice would join
        // one session and later leave another.
        QCOMPARE(sessions()->session().value("session_id").toString(), QStringLiteral("accepted"));
    }

    // The echo of a session the owner already left is no reason to call or join.
    void lateEchoIsIgnored()
    {
        stun.setBehaviour(FakeStunServer::Late);
        stun.setLateDelay(300);
        sessions()->addToQueue(bob);
        sessions()->createSession(QStringLiteral("Gone"), QJsonObject{{"video", false}});
        // The session is left while its binding is still open, so its "create_session" must never
        // go out either.
        sessions()->leaveSession();
        QVERIFY(!sessions()->activeSession());
        // With alice herself as the inviter the message looks like the echo of a session of her
        // own. It must match a session still being created to have an effect.
        channel().push("session_invitation",
            QJsonObject{{"invited_by", QJsonObject{{"id", aliceId}}}, {"session_id", "late"}});
        // Longer than the 300 ms of the late STUN answer, so an end of the binding that was not
        // cancelled would show in the checks below.
        QTest::qWait(800);
        QVERIFY(!sessions()->calling());
        QVERIFY(channel().actions("join_session").isEmpty());
        QVERIFY(channel().actions("create_session").isEmpty());
        QVERIFY(sessions()->session().isEmpty());
    }

    // Network loss ends the active state but no leave: the participants stay
    // until a new session starts, which must not inherit them.
    void lossKeepsParticipantsUntilTheNextSession()
    {
        startCalling({bob});
        Peer peer;
        QPointer<Participant> old = peerJoins(peer, bobId);
        QVERIFY(old);
        QSignalSpy ended(sessions(), &SessionManager::sessionEnded);
        // Takes away the active state alone, without the polls that
        // networkLossEndsTheActiveState() goes through.
        sessions()->setProperty("activeSession", false);
        QCOMPARE(ended.count(), 1);
        QVERIFY(channel().actions("leave_session").isEmpty());
        QCOMPARE(sessions()->participants().size(), 1);
        QVERIFY(!sessions()->session().isEmpty());

        sessions()->createSession(QStringLiteral("Next"), QJsonObject{{"video", false}});
        QVERIFY(sessions()->participants().isEmpty());
        // Depending on how deletion is scheduled, the old participant may still exist here. If it
        // does, it must already be disconnected.
        QVERIFY(!old || !old->connected());
        QTRY_VERIFY(!old);
    }

    // Cancelling a binding request joins its worker, which can take seconds
    // (a UPnP step): the audio callback must not wait for participantsMutex
    // meanwhile.
    void leavingDoesNotHoldTheAudioThread()
    {
        QSemaphore entered;
        QSemaphore release;
        // Replaces the discovery set by init() with one that reports its start and then takes up
        // to 3 s. The lambda uses the semaphores by reference, so they must outlive the worker;
        // leaveSession() waits for it before this function returns.
        sessions()->socketManager()->setUpnpDiscover([&](int* error) {
            entered.release();
            release.tryAcquire(1, 3000); // a slow router
            return FakeInternetGateway::noGateway(error);
        });
        sessions()->createSession(QStringLiteral("Slow"), QJsonObject{{"video", false}});
        // Leaving before the worker is inside the discovery would have nothing to wait for, and
        // the check would prove nothing.
        QVERIFY(entered.tryAcquire(1, 5000));
        LockProbe probe;
        probe.start();
        sessions()->leaveSession(); // waits for the worker
        probe.stop = true;
        probe.wait();
        QVERIFY(!sessions()->activeSession());
        // The discovery blocks for about 3 s. Were the mutex held while the worker is joined, the
        // probe's longest wait would be near that and well over the limit.
        QVERIFY2(probe.longestWaitMs < 1000, qPrintable(QString::number(probe.longestWaitMs)));
    }

    // Junk floods the control port: the audio callback gets participantsMutex
    // between datagrams, the event loop keeps running, and the control channel
    // works again afterwards.
    void controlFloodHoldsNeitherLockNorLoop()
    {
        startCalling({bob});
        Peer peer;
        QVERIFY(peerJoins(peer, bobId));
        // Ticks of the event loop while junk still comes.
        std::vector<std::unique_ptr<JunkSender>> senders;
        int ticks = 0;
        QTimer ticker;
        // Ticks count while at least one sender is running, so those before and after the flood do
        // not hide a loop that stood still in it.
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (std::any_of(senders.begin(), senders.end(),
                    [](const std::unique_ptr<JunkSender>& sender) { return !sender->isFinished(); }))
                ++ticks;
        });
        ticker.start(20);
        LockProbe probe;
        probe.start();
        for (int i = 0; i < 2; ++i) {
            senders.push_back(std::make_unique<JunkSender>(ownControlPort(), 1500));
            senders.back()->start();
        }
        // The waiting itself runs the event loop, in which the client reads the junk and the
        // ticker fires.
        for (auto& sender : senders)
            QTRY_VERIFY_WITH_TIMEOUT(sender->isFinished(), 20000);
        ticker.stop();
        probe.stop = true;
        // The thread has to have ended before its figure is read and before probe goes out of
        // scope.
        probe.wait();
        qint64 sent = 0;
        for (auto& sender : senders)
            sent += sender->sent();
        qInfo("%lld junk datagrams sent, %d ticks of 20 ms, longest wait for the lock %lld ms", sent, ticks,
            qint64(probe.longestWaitMs));
        QVERIFY2(probe.longestWaitMs < 500, qPrintable(QString::number(probe.longestWaitMs)));
        // A loop held for the whole flood would tick once at most in it (missed
        // ticks coalesce); a starved machine may leave it only a few.
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));

        // A ping from the peer is answered once the junk is drained (until then
        // a full receive buffer may drop it: it is sent again).
        bool answered = false;
        for (int waited = 0; waited < 20000 && !answered; waited += 20) {
            // Polls every 20 ms but sends every tenth time, at 0, 200, 400 ms and so on, so a ping
            // that was dropped is replaced soon without adding a flood of its own.
            if (waited % 200 == 0)
                peer.control.writeDatagram(
                    packetBytes(ControlPacket::ping, 0, 42), QHostAddress::LocalHost, ownControlPort());
            const QNetworkDatagram datagram = peer.nextControl(20);
            ControlPacket packet;
            // The client's own pings arrive on the same socket. Only a pong that carries the 42
            // sent above counts as the answer.
            answered = datagram.isValid()
                && ControlPacket::read(datagram.data().constData(), datagram.data().size(), &packet)
                && packet.isPong() && packet.sentAtMs == 42;
        }
        QVERIFY(answered);
    }

    // The service closes the channel normally during a session: it is reopened
    // at once, greeting with "hello", and what the session owes the service
    // while it is down goes out once it is back.
    void channelClosedDuringSession()
    {
        NetworkManager* network = controller->networkManager();
        network->setReconnectBackoff(100, 400, 60000);
        startCalling({bob});
        Peer peer;
        QVERIFY(peerJoins(peer, bobId));
        const QString sessionId = sessions()->session().value("session_id").toString();
        // The count has to rise above this value; being online alone could still describe the old
        // connection.
        const int before = channel().connectionCount();
        channel().clearFrames();

        channel().closeAll(1000);
        QTRY_VERIFY_WITH_TIMEOUT(channel().connectionCount() > before && network->isOnline(), 10000);
        QVERIFY(sessions()->activeSession());
        // The service ended the connection on purpose: the next one is a new
        // one, greeted with "hello".
        QTRY_VERIFY(!channel().actions("hello").isEmpty());
        // "reconnect" would claim to continue the old connection, which a normal close has ended.
        QVERIFY(channel().actions("reconnect").isEmpty());

        // Closed again, and refused for a while: the leave and the metrics wait.
        channel().setRefusing(true);
        // With refusing already on, the client stays offline and the leave below has no channel to
        // go to.
        channel().closeAll(1000);
        QTRY_VERIFY_WITH_TIMEOUT(!network->isOnline(), 10000);
        channel().clearFrames();
        sessions()->leaveSession();
        // Two actions are owed: the leave and the report for the one participant, bob.
        QCOMPARE(sessions()->owedActions(), 2);
        QVERIFY(channel().actions("leave_session").isEmpty());
        channel().setRefusing(false);
        // The report is the later of the two, so once it has arrived nothing may be owed any more.
        QTRY_VERIFY_WITH_TIMEOUT(!channel().actions("report_metrics").isEmpty(), 15000);
        QCOMPARE(sessions()->owedActions(), 0);
        QCOMPARE(channel().actions("leave_session").size(), 1);
        // The session was over on the client's side when this was sent, so the owed action has to
        // carry its id itself.
        QCOMPARE(lastPayload("leave_session").value("session_id").toString(), sessionId);
        QCOMPARE(lastPayload("report_metrics").value("user_to").toString(), bobId);
    }

    void sessionStartedWhileTheChannelIsDown_data()
    {
        QTest::addColumn<bool>("leaveFirst");
        QTest::newRow("the channel opens") << false;
        QTest::newRow("left before it opens") << true;
    }

    // A session started while the event channel is down (being reopened, or
    // not yet open after sign-in) is created once the channel is back; one
    // left before that is never created, and nothing is said about it.
    void sessionStartedWhileTheChannelIsDown()
    {
        QFETCH(bool, leaveFirst);
        NetworkManager* network = controller->networkManager();
        network->setReconnectBackoff(100, 400, 60000);
        channel().setRefusing(true);
        channel().closeAll(1000);
        // The session must be started with the channel really down; otherwise its creation would
        // simply be sent and nothing would be owed.
        QTRY_VERIFY_WITH_TIMEOUT(!network->isOnline(), 10000);
        channel().clearFrames();

        sessions()->addToQueue(bob);
        sessions()->createSession(QStringLiteral("Rehearsal"), QJsonObject{{"video", false}});
        // The creation becomes owed when the binding has ended, not when createSession() is
        // called, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(sessions()->owedActions(), 1, 15000);
        if (leaveFirst) {
            sessions()->leaveSession();
            // Leaving cancels the unsent creation and adds no leave in its place: the service
            // never heard of this session.
            QCOMPARE(sessions()->owedActions(), 0);
            QVERIFY(Logger::instance()->console().contains(
                "SessionManager - Dropped an unsent \"create_session\": its session ended"));
        }
        const int connections = channel().connectionCount();
        channel().setRefusing(false);
        // A connection beyond the earlier count that is also online means that owed actions had
        // their chance to go out, so their absence can be checked.
        QTRY_VERIFY_WITH_TIMEOUT(channel().connectionCount() > connections && network->isOnline(), 15000);
        if (leaveFirst) {
            QVERIFY(channel().actions("create_session").isEmpty());
            QVERIFY(channel().actions("leave_session").isEmpty());
            QVERIFY(!sessions()->activeSession());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!channel().actions("join_session").isEmpty(), 15000);
            // The owed creation must go out once, not once more for a further attempt to connect.
            QCOMPARE(channel().actions("create_session").size(), 1);
            QVERIFY(sessions()->calling());
            QCOMPARE(sessions()->owedActions(), 0);
        }
    }

    // Ping round and pong answer over the real control sockets.
    void pingRoundAndPong()
    {
        startCalling({bob});
        Peer peer;
        Participant* participant = peerJoins(peer, bobId);
        QVERIFY(participant);

        // The round reaches the peer once a second; its pong gives a sample.
        const QNetworkDatagram ping = peer.nextControl(3000);
        QCOMPARE(ping.data().size(), ControlPacket::size);
        ControlPacket packet;
        QVERIFY(ControlPacket::read(ping.data().constData(), ping.data().size(), &packet));
        QCOMPARE(packet.kind, ControlPacket::ping);
        QCOMPARE(packet.reserved, 0u);
        // The ping has to leave from the announced control port, because that is where the peer
        // sends its pong.
        QCOMPARE(ping.senderPort(), int(ownControlPort()));
        QSignalSpy latency(participant, &Participant::averageLatencyChanged);
        // The pong returns the ping's own send time. The client works out the round trip from it,
        // so the two clocks need not agree.
        peer.control.writeDatagram(
            packetBytes(ControlPacket::pong, 0, packet.sentAtMs), QHostAddress::LocalHost, ownControlPort());
        QVERIFY(latency.wait(3000));
        QCOMPARE(participant->latencyHistory().size(), 1);
        QVERIFY(participant->latencyHistory().first() >= 0);
        QVERIFY(participant->latencyHistory().first() <= Participant::pongWindowMs);
    }

    void forgedPongs_data()
    {
        QTest::addColumn<bool>("relative"); // the value is added to the ping's send time
        QTest::addColumn<qint64>("sentAt");
        // The offset is added to the time of a real ping: 400 ms before it no ping was sent, so
        // the value looks plausible but matches nothing.
        QTest::newRow("no ping of ours") << true << qint64(-400);
        QTest::newRow("in the future") << true << qint64(400000000);
        QTest::newRow("the epoch") << false << qint64(0);
        // Subtracting the extreme values from the present time would overflow a qint64, so they
        // have to be refused before such a calculation.
        QTest::newRow("far past") << false << std::numeric_limits<qint64>::min();
        QTest::newRow("far future") << false << std::numeric_limits<qint64>::max();
    }

    // Pongs from the peer's own control port that echo no recent ping of ours
    // give no latency (nor metrics); an echo counts once.
    void forgedPongs()
    {
        QFETCH(bool, relative);
        QFETCH(qint64, sentAt);
        startCalling({bob});
        Peer peer;
        Participant* participant = peerJoins(peer, bobId);
        QVERIFY(participant);
        // Sends from the peer's real control socket, so address and port are right and the echoed
        // time is the one thing that can be wrong.
        const auto pongTo = [&](qint64 value) {
            peer.control.writeDatagram(
                packetBytes(ControlPacket::pong, 0, value), QHostAddress::LocalHost, ownControlPort());
        };
        // Skips datagrams that are no pings and gives -1 when none comes within 3 s; a real send
        // time is above 0.
        const auto nextPing = [&] {
            ControlPacket packet;
            for (;;) {
                const QNetworkDatagram datagram = peer.nextControl(3000);
                if (!datagram.isValid())
                    return qint64(-1);
                if (ControlPacket::read(datagram.data().constData(), datagram.data().size(), &packet)
                    && packet.isPing())
                    return packet.sentAtMs;
            }
        };
        const qint64 ping = nextPing();
        QVERIFY(ping > 0);
        QSignalSpy latency(participant, &Participant::averageLatencyChanged);
        pongTo(relative ? ping + sentAt : sentAt);
        pongTo(ping); // the true echo, handled after the forged one
        QVERIFY(latency.wait(3000));
        // Both pongs have been handled when the true one gives its sample, so a history of 1 means
        // that the forged one left no trace.
        QCOMPARE(participant->latencyHistory().size(), 1);
        QVERIFY(participant->latencyHistory().first() >= 0);

        pongTo(ping); // the same echo again
        const qint64 second = nextPing();
        QVERIFY(second > ping);
        pongTo(second);
        QVERIFY(latency.wait(3000));
        // Three pongs echoed true pings, but the first ping was echoed twice, so two samples are
        // right and three would mean that the repeat counted.
        QCOMPARE(participant->latencyHistory().size(), 2);
        QVERIFY(participant->averageLatency() < 10000);
    }

    void controlDatagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("fromControlPort");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("answered");

        // Distinct values in the reserved field and the time make it visible whether the answer
        // really copies them.
        const QByteArray ping = packetBytes(1, 0xdeadbeef, 1234567890123);
        QTest::newRow("ping") << ping << true << true << true;
        QTest::newRow("kind 3 is a ping") << packetBytes(3, 7, 42) << true << true << true;
        QTest::newRow("longer: its first 16 bytes") << ping + QByteArray("trailing") << true << true << true;
        QTest::newRow("kind 4 is ignored") << packetBytes(4, 0, 42) << true << true << false;
        QTest::newRow("from another port") << ping << false << true << false;
        QTest::newRow("from a peer not connected") << ping << true << false << false;
        // One byte less than the 16 of a packet: it must be dropped without reading past its end.
        QTest::newRow("short") << ping.left(15) << true << true << false;
        QTest::newRow("empty") << QByteArray() << true << true << false;
    }

    void controlDatagrams()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, fromControlPort);
        QFETCH(bool, connected);
        QFETCH(bool, answered);
        startCalling({bob});
        Peer peer;
        Participant* participant = peerJoins(peer, bobId);
        QVERIFY(participant);
        // The flag alone is changed; address and ports still match, so a missing answer in that
        // row is due to it.
        participant->setConnected(connected);
        // Drain the pings of the running round first.
        while (peer.nextControl(10).isValid()) { }

        // Both sockets have the same address, so the wrong sender differs in its port alone.
        QUdpSocket& from = fromControlPort ? peer.control : peer.video;
        from.writeDatagram(datagram, QHostAddress::LocalHost, ownControlPort());
        QByteArray answer;
        for (int waited = 0; waited < 600 && answer.isEmpty(); waited += 20) {
            QTest::qWait(20);
            while (peer.control.hasPendingDatagrams()) {
                const QByteArray data = peer.control.receiveDatagram().data();
                ControlPacket packet;
                // The client's periodic pings keep arriving during the wait and must not be taken
                // for the answer.
                if (ControlPacket::read(data.constData(), data.size(), &packet)
                    && packet.kind == ControlPacket::pong)
                    answer = data;
            }
        }
        QCOMPARE(!answer.isEmpty(), answered);
        if (answered) {
            QCOMPARE(answer.left(4), packetBytes(2, 0, 0).left(4));
            // Bytes 4 to 15, the reserved field and the send time, come back untouched. Only the
            // kind in the first 4 bytes changes, from 1 or 3 to 2.
            QCOMPARE(answer.mid(4, 12), datagram.mid(4, 12));
        }
        // Answering a ping tells the client nothing about the round trip, so no sample may come of
        // it.
        QVERIFY(participant->latencyHistory().isEmpty());
    }

    // The measured latency, step by step, and the metrics made of it.
    void metricsFigures()
    {
        // The interval is 25 hours and 30 seconds. The text has no place for days, so the hours
        // start again at 00 after 24.
        QCOMPARE(SessionManager::durationText(QDateTime(QDate(2026, 1, 1), QTime(10, 0, 0), Qt::UTC),
                     QDateTime(QDate(2026, 1, 2), QTime(11, 0, 30), Qt::UTC)),
            QStringLiteral("01:00:30"));
        // A session without a valid start has a duration of zero rather than one counted from some
        // arbitrary date.
        QCOMPARE(SessionManager::durationText(QDateTime(), QDateTime::currentDateTime()),
            QStringLiteral("00:00:00"));

        startCalling({bob});
        Peer peer;
        Participant* participant = peerJoins(peer, bobId);
        QVERIFY(participant);
        // A made-up clock is passed in with each pong, so the latencies are exact and do not
        // depend on the machine's speed.
        qint64 now = 1700000000000;
        const QList<Participant*> list{participant};
        const auto pongAt = [&](qint64 sentAt, qint64 at) {
            const QByteArray pong = packetBytes(2, 0, sentAt);
            SessionManager::handleControlDatagram(
                list, pong.constData(), pong.size(), QHostAddress::LocalHost, peer.control.localPort(), at);
        };
        // Each ping is registered 40 ms before its pong is handled; without pingSent() the pong
        // would count for nothing. The round trip of 40 ms gives a one-way figure of 20.
        for (int i = 0; i < 5; ++i, now += 1000) {
            participant->pingSent(now - 40);
            pongAt(now - 40, now);
        }
        QCOMPARE(participant->averageLatency(), 20);
        // An echo counts once, and only within the window after its ping.
        pongAt(now - 1040, now);
        // After the loop now is 1000 ms past the last pong, so now - 1040 above is the last ping,
        // already echoed. This further ping is new, but its pong comes 1 ms after the window has
        // closed.
        participant->pingSent(now - Participant::pongWindowMs - 1);
        pongAt(now - Participant::pongWindowMs - 1, now);
        QCOMPARE(participant->latencyHistory().size(), 5);
        const QByteArray block(9600, '\0');
        participant->receiveBuffer()->write(block.constData(), block.size());
        // The 9600 queued bytes add 100 ms to the 20 measured, that is 96 bytes for each
        // millisecond still to be played.
        QCOMPARE(participant->averageLatency(), 120);

        const QByteArray audio(256, '\1');
        for (int i = 0; i < 100; ++i)
            participant->sendAudio(audio.constData(), audio.size());
        for (int i = 0; i < 100; ++i)
            participant->receiveAudio(audio.constData(), audio.size());
        // One byte short of the 256-byte blocks above, this one must not be counted: the report
        // still says 100 received.
        participant->receiveAudio(audio.constData(), 255);
        int latency = 0;
        {
            // The running stream's callback drains the receive ring, which the
            // figure counts, under this lock: the report gets the figure read here.
            QMutexLocker lock(&participantsMutex);
            latency = participant->averageLatency();
            sessions()->reportMetrics(participant);
        }
        QTRY_COMPARE(channel().actions("report_metrics").size(), 1);
        const QJsonObject report = lastPayload("report_metrics");
        QCOMPARE(report.value("audio_packets_sent").toInt(), 100);
        QCOMPARE(report.value("audio_packets_received").toInt(), 100);
        QCOMPARE(report.value("average_latency").toInt(), latency);
        QCOMPARE(report.value("user_to").toString(), bobId);
        QCOMPARE(report.value("version").toString(), QStringLiteral("3.9.0"));
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$")
                    .match(report.value("session_duration").toString())
                    .hasMatch());
    }

    // At shutdown the participants (and their threads) go before the sockets they use.
    void participantsGoBeforeTheSockets()
    {
        startCalling({bob});
        Peer peer;
        Participant* participant = peerJoins(peer, bobId);
        QVERIFY(participant);
        // Leaves the participant in the list without a leave, so that destroying the controller
        // has to deal with it.
        sessions()->setProperty("activeSession", false); // keeps the participant
        QStringList order;
        // Each object adds its name when it is destroyed. The list outlives both, as the
        // controller is reset while this function still runs.
        connect(participant, &QObject::destroyed, this, [&order] { order.append("participant"); });
        connect(
            sessions()->socketManager(), &QObject::destroyed, this, [&order] { order.append("sockets"); });
        // sessions() must not be called from here on; the order is checked through the list alone.
        controller.reset();
        QCOMPARE(order, (QStringList{"participant", "sockets"}));
    }

    // Closing the client during a session leaves before the channel closes.
    void shutdownLeavesBeforeGoodbye()
    {
        startCalling({bob});
        Peer peer;
        QVERIFY(peerJoins(peer, bobId));
        channel().clearFrames();
        controller.reset();
        // The controller is already gone, but the frames it sent still have to reach the fake,
        // which takes turns of the event loop.
        QTRY_VERIFY(actionNames().contains("byebye"));
        // The whole list is compared, so a second leave or report during the destruction would
        // fail as well as a wrong order.
        QCOMPARE(actionNames(), (QStringList{"leave_session", "report_metrics", "byebye"}));
    }
};

QTEST_MAIN(SessionManagerTest)
#include "SessionManagerTest.moc"
