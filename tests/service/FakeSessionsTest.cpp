/*
 * Drives the fake service over real WebSocket connections, one bare client per user, and checks
 * who receives which event. Clients store the events they receive, and the tests wait on the
 * growing counts because sending and receiving both go through the event loop. The service and the
 * first three clients are shared by all tests, so each test ends by having its members leave and
 * waiting until no session remains.
 */
#include "support/fakeservice/FakeService.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>
#include <memory>

namespace {

// A bare event-channel client speaking for one user.
struct ChannelClient
{
    QWebSocket socket;
    QString token;
    // Grows for the client's whole life and is never emptied, so counts include events from
    // earlier steps.
    QList<QJsonObject> events;

    // Opening is asynchronous: the constructor returns before the connection stands, so callers
    // wait for ConnectedState before they send.
    ChannelClient(const QString& url, const QString& accessToken)
        : token(accessToken)
    {
        // The handler keeps a pointer to this client, which must therefore stay at one address.
        // The tests hold clients as locals or through unique_ptr.
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
            [this](const QString& text) { events.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
        QUrl channel(url);
        // Only the scheme and the path are replaced; host and port stay those the service gave.
        channel.setScheme("ws");
        channel.setPath("/me");
        socket.open(channel);
    }

    // The token travels in each message, not in the connection. Without a payload the message
    // still carries an empty object.
    void send(const QString& action, const QJsonObject& payload = QJsonObject())
    {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(
            QJsonObject{{"action", action}, {"payload", payload},
                {"token", token}}).toJson(QJsonDocument::Compact)));
    }

    // The payloads of the events with this name.
    QList<QJsonObject> received(const QString& event) const
    {
        // Arrival order is kept, so first() is the oldest match and last() the newest.
        QList<QJsonObject> found;
        for (const QJsonObject& message : events) {
            if (message.value("event").toString() == event)
                found.append(message.value("payload").toObject());
        }
        return found;
    }
};

} // namespace

// The fake service's session routing, seen from bare channel clients.
class FakeSessionsTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;
    // Shares its index with clients: 0 is alice, 1 is bob, 2 is carol.
    QString ids[3];
    std::unique_ptr<ChannelClient> clients[3];

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.listen());
        const char* names[] = {"alice", "bob", "carol"};
        for (int i = 0; i < 3; ++i) {
            const QString email = QStringLiteral("%1@example.org").arg(names[i]);
            ids[i] = service.accounts().addAccount(names[i], email, "pw");
            clients[i] = std::make_unique<ChannelClient>(service.url(), service.accounts().issueToken(email));
            QTRY_COMPARE(clients[i]->socket.state(), QAbstractSocket::ConnectedState);
            clients[i]->send("hello");
        }
        // A connection carries no token, so the service can tie a channel to a user only once a
        // message has arrived. Waiting for the three hello frames makes sure of that before the
        // first test.
        QTRY_COMPARE(service.events().frames().size(), 3);
    }

    void cleanupTestCase()
    {
        for (auto& client : clients) {
            client->socket.close();
            client.reset();
        }
        // Gives the closings time to travel through the event loop. Objects waiting for
        // deleteLater() are then deleted at once, while the service still exists.
        QTest::qWait(100);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // One continuous scenario: later steps use the session, members and event counts left by
    // earlier ones, so the order of the steps matters.
    void routing()
    {
        ChannelClient& alice = *clients[0];
        ChannelClient& bob = *clients[1];
        ChannelClient& carol = *clients[2];

        alice.send("create_session",
            QJsonObject{{"title", "Jam"}, {"invites", QJsonArray{ids[1], ids[2]}},
                {"properties", QJsonObject{{"video", false}}}});
        // Alice gets an invitation to her own session too, although the invites name only Bob and
        // Carol.
        QTRY_COMPARE(alice.received("session_invitation").size(), 1);
        QTRY_COMPARE(bob.received("session_invitation").size(), 1);
        QTRY_COMPARE(carol.received("session_invitation").size(), 1);
        const QJsonObject invitation = bob.received("session_invitation").first();
        QCOMPARE(invitation.value("invited_by").toObject(), (QJsonObject{{"id", ids[0]}, {"name", "alice"}}));
        QCOMPARE(invitation.value("session_title").toString(), QStringLiteral("Jam"));
        // Kept as a QJsonValue, so it goes back to the service with the type it came in.
        const QJsonValue sessionId = invitation.value("session_id");

        // Carol declines: the owner hears of it.
        carol.send("reject_invitation", QJsonObject{{"session_id", sessionId}, {"reason", "user_rejected"}});
        QTRY_COMPARE(alice.received("session_invitation_rejected").size(), 1);
        QCOMPARE(alice.received("session_invitation_rejected").first(),
            (QJsonObject{{"user_id", ids[2]}, {"reason", "user_rejected"}}));

        // Alice joins, then Bob: each learns of the other with the endpoint keys.
        const auto join = [&](int port) {
            return QJsonObject{{"session_id", sessionId}, {"version", "3.9.0"}, {"stereo", true},
                {"local_address", "10.0.0.2"}, {"local_port", port}, {"local_video_port", port + 1},
                {"local_control_port", port + 2}, {"public_address", "203.0.113.9"}, {"public_port", port},
                {"public_video_port", port + 1}, {"public_control_port", port + 2}};
        };
        alice.send("join_session", join(50000));
        bob.send("join_session", join(51000));
        // Each gets exactly one event, whichever join came first: the later one is also told about
        // the member already there.
        QTRY_COMPARE(alice.received("participant_joined").size(), 1);
        QTRY_COMPARE(bob.received("participant_joined").size(), 1);
        const QJsonObject toAlice = alice.received("participant_joined").first();
        QCOMPARE(toAlice.value("user_id").toString(), ids[1]);
        QCOMPARE(toAlice.value("user_name").toString(), QStringLiteral("bob"));
        // Bob joined with base port 51000, so 51002 is his control port and not Alice's 50002.
        QCOMPARE(toAlice.value("local_control_port").toInt(), 51002);
        QCOMPARE(toAlice.value("stereo").toBool(), true);
        // Twelve matches the ten join fields besides session_id plus user_id and user_name. A key
        // gained or lost on the way fails here.
        QCOMPARE(toAlice.keys().size(), 12);
        QCOMPARE(bob.received("participant_joined").first().value("user_id").toString(), ids[0]);

        // Bob invites Carol into the running session, then leaves.
        bob.send("invite_to_session", QJsonObject{{"session_id", sessionId}, {"user_id", ids[2]}});
        // Carol's first invitation is still stored, so the new one makes two. It shows that a
        // member other than the creator can invite, and that someone who declined can be asked
        // again.
        QTRY_COMPARE(carol.received("session_invitation").size(), 2);
        QCOMPARE(
            carol.received("session_invitation").last().value("invited_by").toObject().value("id").toString(),
            ids[1]);
        bob.send("leave_session", QJsonObject{{"session_id", sessionId}});
        QTRY_COMPARE(alice.received("participant_left").size(), 1);
        QCOMPARE(alice.received("participant_left").first(), (QJsonObject{{"user_id", ids[1]}}));

        alice.send("report_metrics", QJsonObject{{"session_id", sessionId}, {"user_to", ids[1]}});
        // The report is kept even though the user it names has already left. The "from" checked
        // next is not in the message, so the service adds it.
        QTRY_COMPARE(service.sessions().metrics().size(), 1);
        QCOMPARE(service.sessions().metrics().first().value("from").toString(), ids[0]);
        alice.send("leave_session", QJsonObject{{"session_id", sessionId}});
        // The session ends when its last member leaves, which leaves nothing behind for the next
        // test.
        QTRY_VERIFY(service.sessions().sessions().isEmpty());
    }

    void departureAfterTheGrace_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("the channel stays closed: the others are told") << false;
        QTest::newRow("back within the grace: still a member") << true;
    }

    // A member whose channel closes for good (its process was killed) leaves
    // its session after the grace, as with the real service.
    void departureAfterTheGrace()
    {
        QFETCH(bool, comesBack);
        // In milliseconds, and the waits below are chosen around it. The service is shared, so the
        // default is put back at the end.
        service.sessions().setDepartureGrace(600);
        // Accounts of their own: nobody else speaks for them.
        const QString tag = comesBack ? QStringLiteral("back") : QStringLiteral("gone");
        const QString aliceEmail = QStringLiteral("dora-%1@example.org").arg(tag);
        const QString bobEmail = QStringLiteral("eve-%1@example.org").arg(tag);
        const QString aliceId = service.accounts().addAccount("dora", aliceEmail, "pw");
        const QString bobId = service.accounts().addAccount("eve", bobEmail, "pw");
        ChannelClient alice(service.url(), service.accounts().issueToken(aliceEmail));
        // Held by pointer so that Bob's client can be destroyed and created again in the middle of
        // the test.
        auto bob = std::make_unique<ChannelClient>(service.url(), service.accounts().issueToken(bobEmail));
        QTRY_COMPARE(alice.socket.state(), QAbstractSocket::ConnectedState);
        QTRY_COMPARE(bob->socket.state(), QAbstractSocket::ConnectedState);
        // The frame count includes earlier tests, so the wait below is for two more than now.
        const int frames = service.events().frames().size();
        alice.send("hello");
        bob->send("hello");
        QTRY_COMPARE(service.events().frames().size(), frames + 2);
        alice.send("create_session", QJsonObject{{"title", "Grace"}, {"invites", QJsonArray{bobId}}});
        QTRY_COMPARE(bob->received("session_invitation").size(), 1);
        const QJsonValue sessionId = bob->received("session_invitation").first().value("session_id");
        alice.send("join_session", QJsonObject{{"session_id", sessionId}});
        bob->send("join_session", QJsonObject{{"session_id", sessionId}});
        // Bob must be known as a member before his channel drops, or there would be no departure
        // to report.
        QTRY_COMPARE(alice.received("participant_joined").size(), 1);

        QElapsedTimer clock;
        // Started before the abort, so the measured time cannot come out shorter than the real
        // grace.
        clock.start();
        // abort() drops the connection without the closing handshake, much as a killed process
        // would.
        bob->socket.abort();
        bob.reset();
        if (comesBack) {
            // 200 ms is well inside the grace of 600 ms.
            QTest::qWait(200);
            bob = std::make_unique<ChannelClient>(service.url(), service.accounts().issueToken(bobEmail));
            QTRY_COMPARE(bob->socket.state(), QAbstractSocket::ConnectedState);
            bob->send("hello");
            // About 1200 ms have then passed since the abort, twice the grace, so a departure
            // still pending from the lost channel would have shown by now.
            QTest::qWait(1000);
            QVERIFY(alice.received("participant_left").isEmpty());
            // Coming back neither removes Bob nor lists him twice, and the members stay in joining
            // order.
            QCOMPARE(service.sessions().session(sessionId.toString()).members, (QStringList{aliceId, bobId}));
            bob->send("leave_session", QJsonObject{{"session_id", sessionId}});
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(alice.received("participant_left").size(), 1, 5000);
            // The 50 ms below the grace allow for timer tolerance: Qt's coarse timers may fire 5
            // percent early, which is 30 ms of 600.
            QVERIFY2(clock.elapsed() >= 550, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(alice.received("participant_left").first(), (QJsonObject{{"user_id", bobId}}));
            QCOMPARE(service.sessions().session(sessionId.toString()).members, QStringList{aliceId});
        }
        alice.send("leave_session", QJsonObject{{"session_id", sessionId}});
        QTRY_VERIFY(service.sessions().sessions().isEmpty());
        service.sessions().setDepartureGrace(FakeSessions::defaultDepartureGraceMs);
    }
};

QTEST_MAIN(FakeSessionsTest)
#include "FakeSessionsTest.moc"
