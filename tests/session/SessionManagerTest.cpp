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
#include "support/fakeservice/FakeService.h"

#include <QJsonArray>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

namespace {

QStringList sortedKeys(const QJsonObject& object)
{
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
    QUdpSocket control;

    Peer()
    {
        const QHostAddress host(QHostAddress::LocalHost);
        audio.bind(host, 0);
        video.bind(host, 0);
        control.bind(host, 0);
    }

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
        for (int waited = 0; !control.hasPendingDatagrams() && waited < ms; waited += 10)
            QTest::qWait(10);
        return control.hasPendingDatagrams() ? control.receiveDatagram() : QNetworkDatagram();
    }
};

QByteArray packetBytes(quint32 kind, quint32 reserved, qint64 sentAt)
{
    ControlPacket packet;
    packet.kind = kind;
    packet.reserved = reserved;
    packet.sentAtMs = sentAt;
    QByteArray bytes(ControlPacket::size, '\0');
    packet.write(bytes.data());
    return bytes;
}

} // namespace

// Announces deleted contacts as the contact list does.
class ContactList : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void contactDeleted(const QString& userId);
};

// The session life cycle and the control channel against the fake service, with
// the real controller and its managers and a fake STUN server.
class SessionManagerTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;
    FakeStunServer stun;
    std::unique_ptr<Controller> controller;
    QString aliceId;
    QString bobId;
    QString carolId;
    QObject* bob = nullptr;
    QObject* carol = nullptr;

    SessionManager* sessions() { return controller->sessionManager(); }
    FakeEventChannel& channel() { return service.events(); }

    QStringList actionNames()
    {
        QStringList names;
        for (const FakeEventChannel::Frame& frame : channel().frames())
            names.append(frame.json().value("action").toString());
        return names;
    }

    QJsonObject lastPayload(const QString& action)
    {
        const QList<QJsonObject> found = channel().actions(action);
        return found.isEmpty() ? QJsonObject() : found.last().value("payload").toObject();
    }

    void signIn()
    {
        QSignalSpy greeted(controller->networkManager(), &NetworkManager::connected);
        controller->userManager()->signin(QStringLiteral("alice@example.org"), QStringLiteral("secret"));
        QVERIFY(greeted.wait(8000));
        QTRY_VERIFY(!channel().actions("hello").isEmpty());
        // The STUN server's address arrives with the first poll after sign-in.
        QTRY_COMPARE(controller->networkManager()->stunPort(), int(stun.port()));
        QVERIFY(sessions()->self());
        QCOMPARE(sessions()->self()->id(), aliceId);
        QCOMPARE(controller->kernel()->selfParticipant(), sessions()->self());
    }

    // Starts a session with the queue and waits for the echo: calling, joined.
    void startCalling(const QList<QObject*>& invitees)
    {
        for (QObject* invitee : invitees)
            sessions()->addToQueue(invitee);
        QSignalSpy calling(sessions(), &SessionManager::callingChanged);
        sessions()->createSession(QStringLiteral("Rehearsal"), QJsonObject{{"video", false}});
        QTRY_VERIFY_WITH_TIMEOUT(!channel().actions("join_session").isEmpty(), 15000);
        QVERIFY(sessions()->calling());
        QCOMPARE(calling.count(), 1);
    }

    // A peer joins the calling owner.
    Participant* peerJoins(Peer& peer, const QString& userId)
    {
        channel().push(
            "participant_joined", peer.joined(userId, sessions()->socketManager()->publicAddress()));
        for (int waited = 0; waited < 5000; waited += 20) {
            for (Participant* participant : sessions()->participants()) {
                if (participant->id() == userId)
                    return participant;
            }
            QTest::qWait(20);
        }
        return nullptr;
    }

    quint16 ownControlPort() { return quint16(sessions()->socketManager()->localControlPort()); }

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<User*>();
        QVERIFY(service.listen());
        qputenv("TARVANE_SERVICE_URL", service.url().toUtf8());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
        aliceId = service.accounts().addAccount("alice", "alice@example.org", "secret");
        bobId = service.accounts().addAccount("bob", "bob@example.org", "secret");
        carolId = service.accounts().addAccount("carol", "carol@example.org", "secret");
        SettingsManager().setPortForwardAuto(true);
    }

    void init()
    {
        stun.setBehaviour(FakeStunServer::Reflect);
        controller = std::make_unique<Controller>();
        sessions()->socketManager()->setUpnpDiscover(&FakeInternetGateway::noGateway);
        bob = makeContact(bobId, "bob", controller.get());
        carol = makeContact(carolId, "carol", controller.get());
        signIn();
        channel().clearFrames();
    }

    void cleanup()
    {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Lets the requests and channel frames still on their way end before the
    // fake service goes.
    void cleanupTestCase()
    {
        QTest::qWait(500);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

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
        Q_EMIT contacts.contactDeleted(QStringLiteral("12345"));
        QCOMPARE(changed.count(), 0);
        Q_EMIT contacts.contactDeleted(bobId);
        QCOMPARE(sessions()->queue(), (QList<QObject*>{carol}));
        QCOMPARE(changed.count(), 1);
    }

    void ownerRoadSendsEveryKey()
    {
        QSignalSpy started(sessions(), &SessionManager::sessionStarted);
        sessions()->addToQueue(bob);
        sessions()->addToQueue(carol);
        sessions()->createSession(QStringLiteral("Rehearsal"), QJsonObject{{"video", true}});
        // Active at once, before the binding request ends.
        QCOMPARE(started.count(), 1);
        QVERIFY(sessions()->activeSession());
        QVERIFY(controller->networkManager()->activeSession());

        QTRY_VERIFY_WITH_TIMEOUT(!channel().actions("create_session").isEmpty(), 8000);
        const QJsonObject create = lastPayload("create_session");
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
        QCOMPARE(join.value("session_id"), sessions()->session().value("session_id"));
        QCOMPARE(sessions()->session().value("session_title").toString(), QStringLiteral("Rehearsal"));
        QCOMPARE(join.value("version").toString(), QStringLiteral("3.9.0"));
        QCOMPARE(join.value("local_address").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(join.value("local_port").toInt(), socketManager->localAudioPort());
        QCOMPARE(join.value("local_video_port").toInt(), socketManager->localVideoPort());
        QCOMPARE(join.value("local_control_port").toInt(), socketManager->localControlPort());
        QCOMPARE(join.value("public_port").toInt(), socketManager->publicAudioPort());
        QCOMPARE(join.value("video_camera_frame_resolution").toString(), QStringLiteral("-1x-1"));
        QCOMPARE(join.value("video_camera_pixel_format").toString(), QStringLiteral("Not supported"));

        Peer peer;
        Participant* participant = peerJoins(peer, bobId);
        QVERIFY(participant);
        QVERIFY(!sessions()->calling());
        QCOMPARE(participant->address(), QStringLiteral("127.0.0.1"));
        QCOMPARE(participant->controlPort(), int(peer.control.localPort()));

        // Invited into the running session: the session's facts go with it.
        QObject* dave = makeContact("42", "dave", controller.get());
        sessions()->inviteContactToSession(dave);
        sessions()->inviteContactToSession(nullptr);
        QTRY_COMPARE(channel().actions("invite_to_session").size(), 1);
        QCOMPARE(lastPayload("invite_to_session"),
            (QJsonObject{{"session_id", join.value("session_id")}, {"user_id", "42"},
                {"properties", create.value("properties")}, {"join_with_video", true}}));
    }

    // A second "participant_joined" of the same user adds nothing and leaves
    // calling as it was.
    void duplicateJoinAddsNothing()
    {
        startCalling({bob, carol});
        Peer peer;
        QVERIFY(peerJoins(peer, bobId));
        sessions()->setCalling(true);
        QSignalSpy model(sessions(), &SessionManager::participantsModelChanged);
        channel().push("participant_joined", peer.joined(bobId, QStringLiteral("127.0.0.1")));
        QTest::qWait(200);
        QCOMPARE(sessions()->participants().size(), 1);
        QCOMPARE(model.count(), 0);
        QVERIFY(sessions()->calling());

        // Our own join elsewhere answers the call dialog and nothing more.
        QSignalSpy answered(sessions(), &SessionManager::callAnswered);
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
        const QJsonValue sessionId = sessions()->session().value("session_id");
        channel().clearFrames();

        // What a sign-out hands the session manager: no user. (The account side
        // of signing out, REST call and token store, is the user manager's test.)
        controller->userManager()->setUser(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(actionNames().contains("byebye"), 5000);
        QCOMPARE(actionNames().mid(0, 4),
            (QStringList{"leave_session", "report_metrics", "report_metrics", "byebye"}));
        QCOMPARE(lastPayload("leave_session"), (QJsonObject{{"session_id", sessionId}}));
        const QList<QJsonObject> reports = channel().actions("report_metrics");
        QCOMPARE(reports.at(0).value("payload").toObject().value("user_to").toString(), bobId);
        QCOMPARE(reports.at(1).value("payload").toObject().value("user_to").toString(), carolId);
        QCOMPARE(sortedKeys(reports.at(0).value("payload").toObject()),
            sorted({"session_id", "session_duration", "version", "user_to", "audio_packets_sent",
                "audio_packets_received", "average_latency"}));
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
        sessions()->setContactManager(
            nullptr, [this](const QString& id) -> QObject* { return id == bobId ? bob : nullptr; });
        startCalling({bob, carol});
        channel().push("session_invitation_rejected", QJsonObject{{"user_id", bobId}, {"reason", "busy"}});
        QTRY_COMPARE(rejected.count(), 1);
        QCOMPARE(rejected.first().first().toString(),
            QStringLiteral("Bob couldn't accept your session invitation."));
        QVERIFY(sessions()->activeSession());

        Peer peer;
        if (secondJoins)
            QVERIFY(peerJoins(peer, carolId));
        else
            channel().push(
                "session_invitation_rejected", QJsonObject{{"user_id", carolId}, {"reason", "busy"}});
        if (secondJoins)
            QTest::qWait(200);
        QTRY_COMPARE(sessions()->activeSession(), secondJoins);
        QTRY_COMPARE(channel().actions("leave_session").size(), secondJoins ? 0 : 1);
        QCOMPARE(rejected.count(), 1); // carol is no contact: no message
    }

    void participantLeftWhileCallingLeaves()
    {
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
        QTRY_COMPARE(actionNames().filter(QRegularExpression("leave_session|report_metrics")),
            (QStringList{"report_metrics", "leave_session"}));
    }

    void callingTimesOut()
    {
        startCalling({bob});
        auto* timer = sessions()->findChild<QTimer*>();
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 30000);
        QVERIFY(timer->isSingleShot());
        // Setting calling again restarts the timer and announces it again.
        QSignalSpy calling(sessions(), &SessionManager::callingChanged);
        sessions()->setCalling(true);
        QCOMPARE(calling.count(), 1);

        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
        QVERIFY(!sessions()->calling());
        QVERIFY(!sessions()->activeSession());
        QTRY_COMPARE(channel().actions("leave_session").size(), 1);
    }

    void inviteeRoad_data()
    {
        QTest::addColumn<bool>("bindingWorks");
        QTest::newRow("binding works: join") << true;
        QTest::newRow("binding fails: active, no join") << false;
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
        QCOMPARE(sessions()->session(), invitation);

        QSignalSpy started(sessions(), &SessionManager::sessionStarted);
        sessions()->acceptInvitation(false);
        QVERIFY(!sessions()->activeSession());
        QVERIFY(started.wait(8000));
        QVERIFY(sessions()->activeSession());
        if (!bindingWorks)
            QTest::qWait(200);
        QTRY_COMPARE(channel().actions("join_session").size(), bindingWorks ? 1 : 0);
        if (bindingWorks)
            QCOMPARE(lastPayload("join_session").value("session_id").toString(), QStringLiteral("s-7"));
        else
            QVERIFY(Logger::instance()->console().contains("SessionManager - Failed to initialize session"));
    }

    void rejectingAnInvitation()
    {
        channel().push("session_invitation",
            QJsonObject{{"invited_by", QJsonObject{{"id", bobId}}}, {"session_id", "s-9"}});
        QTRY_COMPARE(sessions()->session().value("session_id").toString(), QStringLiteral("s-9"));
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
        stun.setLateDelay(500);
        channel().push("session_invitation",
            QJsonObject{{"invited_by", QJsonObject{{"id", bobId}}}, {"session_id", "accepted"}});
        QTRY_COMPARE(sessions()->session().value("session_id").toString(), QStringLiteral("accepted"));
        sessions()->acceptInvitation(false);
        channel().push("session_invitation",
            QJsonObject{{"invited_by", QJsonObject{{"id", carolId}}}, {"session_id", "other"}});
        QTRY_VERIFY_WITH_TIMEOUT(!channel().actions("join_session").isEmpty(), 8000);
        QCOMPARE(lastPayload("join_session").value("session_id").toString(), QStringLiteral("accepted"));
        QCOMPARE(sessions()->session().value("session_id").toString(), QStringLiteral("accepted"));
    }

    // The echo of a session the owner already left is no reason to call or join.
    void lateEchoIsIgnored()
    {
        stun.setBehaviour(FakeStunServer::Late);
        stun.setLateDelay(300);
        sessions()->addToQueue(bob);
        sessions()->createSession(QStringLiteral("Gone"), QJsonObject{{"video", false}});
        sessions()->leaveSession();
        QVERIFY(!sessions()->activeSession());
        channel().push("session_invitation",
            QJsonObject{{"invited_by", QJsonObject{{"id", aliceId}}}, {"session_id", "late"}});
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
        sessions()->setProperty("activeSession", false);
        QCOMPARE(ended.count(), 1);
        QVERIFY(channel().actions("leave_session").isEmpty());
        QCOMPARE(sessions()->participants().size(), 1);
        QVERIFY(!sessions()->session().isEmpty());

        sessions()->createSession(QStringLiteral("Next"), QJsonObject{{"video", false}});
        QVERIFY(sessions()->participants().isEmpty());
        QVERIFY(!old || !old->connected());
        QTRY_VERIFY(!old);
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
        QCOMPARE(ping.senderPort(), int(ownControlPort()));
        QSignalSpy latency(participant, &Participant::averageLatencyChanged);
        packet.sentAtMs -= 400;
        peer.control.writeDatagram(
            packetBytes(ControlPacket::pong, 0, packet.sentAtMs), QHostAddress::LocalHost, ownControlPort());
        QVERIFY(latency.wait(3000));
        QVERIFY(participant->latencyHistory().first() >= 400);
        QVERIFY(participant->latencyHistory().first() < 1400);
    }

    void controlDatagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("fromControlPort");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("answered");

        const QByteArray ping = packetBytes(1, 0xdeadbeef, 1234567890123);
        QTest::newRow("ping") << ping << true << true << true;
        QTest::newRow("kind 3 is a ping") << packetBytes(3, 7, 42) << true << true << true;
        QTest::newRow("longer: its first 16 bytes") << ping + QByteArray("trailing") << true << true << true;
        QTest::newRow("kind 4 is ignored") << packetBytes(4, 0, 42) << true << true << false;
        QTest::newRow("from another port") << ping << false << true << false;
        QTest::newRow("from a peer not connected") << ping << true << false << false;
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
        participant->setConnected(connected);
        // Drain the pings of the running round first.
        while (peer.nextControl(10).isValid()) { }

        QUdpSocket& from = fromControlPort ? peer.control : peer.video;
        from.writeDatagram(datagram, QHostAddress::LocalHost, ownControlPort());
        QByteArray answer;
        for (int waited = 0; waited < 600 && answer.isEmpty(); waited += 20) {
            QTest::qWait(20);
            while (peer.control.hasPendingDatagrams()) {
                const QByteArray data = peer.control.receiveDatagram().data();
                ControlPacket packet;
                if (ControlPacket::read(data.constData(), data.size(), &packet)
                    && packet.kind == ControlPacket::pong)
                    answer = data;
            }
        }
        QCOMPARE(!answer.isEmpty(), answered);
        if (answered) {
            QCOMPARE(answer.left(4), packetBytes(2, 0, 0).left(4));
            QCOMPARE(answer.mid(4, 12), datagram.mid(4, 12));
        }
        QVERIFY(participant->latencyHistory().isEmpty());
    }

    // The measured latency, step by step, and the metrics made of it.
    void metricsFigures()
    {
        QCOMPARE(SessionManager::durationText(QDateTime(QDate(2026, 1, 1), QTime(10, 0, 0), Qt::UTC),
                     QDateTime(QDate(2026, 1, 2), QTime(11, 0, 30), Qt::UTC)),
            QStringLiteral("01:00:30"));
        QCOMPARE(SessionManager::durationText(QDateTime(), QDateTime::currentDateTime()),
            QStringLiteral("00:00:00"));

        startCalling({bob});
        Peer peer;
        Participant* participant = peerJoins(peer, bobId);
        QVERIFY(participant);
        const qint64 now = 1700000000000;
        const QByteArray pong = packetBytes(2, 0, now - 40);
        const QList<Participant*> list{participant};
        for (int i = 0; i < 5; ++i)
            SessionManager::handleControlDatagram(
                list, pong.constData(), pong.size(), QHostAddress::LocalHost, peer.control.localPort(), now);
        QCOMPARE(participant->averageLatency(), 20);
        const QByteArray block(9600, '\0');
        participant->receiveBuffer()->write(block.constData(), block.size());
        QCOMPARE(participant->averageLatency(), 120);

        const QByteArray audio(256, '\1');
        for (int i = 0; i < 100; ++i)
            participant->sendAudio(audio.constData(), audio.size());
        for (int i = 0; i < 100; ++i)
            participant->receiveAudio(audio.constData(), audio.size());
        participant->receiveAudio(audio.constData(), 255);
        sessions()->reportMetrics(participant);
        QTRY_COMPARE(channel().actions("report_metrics").size(), 1);
        const QJsonObject report = lastPayload("report_metrics");
        QCOMPARE(report.value("audio_packets_sent").toInt(), 100);
        QCOMPARE(report.value("audio_packets_received").toInt(), 100);
        QCOMPARE(report.value("average_latency").toInt(), participant->averageLatency());
        QCOMPARE(report.value("user_to").toString(), bobId);
        QCOMPARE(report.value("version").toString(), QStringLiteral("3.9.0"));
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$")
                    .match(report.value("session_duration").toString())
                    .hasMatch());

        // A forged send time far in the past saturates the round trip.
        const QByteArray forged = packetBytes(2, 0, std::numeric_limits<qint64>::min());
        SessionManager::handleControlDatagram(
            list, forged.constData(), forged.size(), QHostAddress::LocalHost, peer.control.localPort(), now);
        QCOMPARE(participant->latencyHistory().last(), std::numeric_limits<qint64>::max());
    }

    // At shutdown the participants (and their threads) go before the sockets they use.
    void participantsGoBeforeTheSockets()
    {
        startCalling({bob});
        Peer peer;
        Participant* participant = peerJoins(peer, bobId);
        QVERIFY(participant);
        sessions()->setProperty("activeSession", false); // keeps the participant
        QStringList order;
        connect(participant, &QObject::destroyed, this, [&order] { order.append("participant"); });
        connect(
            sessions()->socketManager(), &QObject::destroyed, this, [&order] { order.append("sockets"); });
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
        QTRY_VERIFY(actionNames().contains("byebye"));
        QCOMPARE(actionNames(), (QStringList{"leave_session", "report_metrics", "byebye"}));
    }
};

QTEST_MAIN(SessionManagerTest)
#include "SessionManagerTest.moc"
