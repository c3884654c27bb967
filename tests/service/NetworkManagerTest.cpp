/*
 * Tests the event channel, the access test and the polled service data of a manager against a fake
 * service living in the same process. Signing in opens the channel and sends a greeting; the tests
 * then close, drop or refuse connections, change the HTTP answers and compare what the service
 * recorded with the signals the manager gave. The fake service is shared by the whole class:
 * init() resets its overrides and recorded frames, but the connection count keeps growing, so
 * tests compare it with a value taken beforehand.
 */
#include "service/NetworkManager.h"

#include "app/Logger.h"
#include "service/ServerClient.h"
#include "service/User.h"
#include "support/fakeservice/FakeService.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

namespace {
// A manager whose poll tick the test can run when it wants.
class TickingNetworkManager : public NetworkManager
{
public:
    using NetworkManager::NetworkManager;
    // Runs a poll right away instead of waiting for the timer. The handler gets a null event, so
    // it must not read it.
    void tick() { timerEvent(nullptr); }
};
} // namespace

// The event channel and the service polling against the fake service.
class NetworkManagerTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;
    FakeEventChannel& channel() { return service.events(); }

    static User* makeUser(const QString& id, const QString& token, QObject* parent)
    {
        auto* user = new User(parent);
        user->setId(id);
        user->setToken(token);
        return user;
    }

    // Signs a user in and waits until the channel greeted the service.
    void signIn(NetworkManager& manager, User* user)
    {
        // Connections are numbered from 0, so the count before signing in is the number of the one
        // about to open: after 3 connections the new one is number 3 and the count becomes 4. The
        // greeting is awaited on the service side too, since connected() can fire before the
        // service has read it. A failing check returns from this helper, not from the calling
        // test.
        const int before = channel().connectionCount();
        QSignalSpy greeted(&manager, &NetworkManager::connected);
        manager.setUser(user);
        QVERIFY(greeted.wait(5000));
        QTRY_COMPARE(channel().connectionCount(), before + 1);
        QTRY_VERIFY(!channel().frames().isEmpty() && channel().frames().last().connection == before);
    }

    // Action of the newest frame on whichever connection sent it, or an empty string when none was
    // recorded since init().
    QString lastAction()
    {
        const auto frames = service.events().frames();
        return frames.isEmpty() ? QString() : frames.last().json().value("action").toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<User*>();
        QVERIFY(service.listen());
        // Set before the tests build their managers, which take the service address from it.
        qputenv("TARVANE_SERVICE_URL", service.url().toUtf8());
    }

    void init()
    {
        service.http().clearOverrides();
        service.http().clearRequests();
        channel().setRefusing(false);
        channel().clearFrames();
        // A test that replaces the table would otherwise pass it on to the next one.
        service.clientInfo().setCapabilities(QJsonObject{{"3.9.0", QJsonArray{2, 4}}});
    }

    // Runs the deletions queued by deleteLater() now, so objects of one test do not linger into
    // the next.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void urlsAreTheService()
    {
        NetworkManager manager;
        QCOMPARE(manager.property("apiUrl").toString(), service.url());
        QCOMPARE(manager.property("dashboardUrl").toString(), service.url());
    }

    void helloCarriesTokenAndDevice()
    {
        NetworkManager manager;
        signIn(manager, makeUser("u1", "token-1", &manager));
        const QList<FakeEventChannel::Frame> frames = channel().frames();
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.first().json(),
            (QJsonObject{{"action", "hello"}, {"token", "token-1"},
                {"device_identifier", manager.deviceIdentifier()}}));
        // The message goes out as compact JSON, without spaces.
        QVERIFY(!frames.first().text.contains(' '));

        manager.sendAction(QStringLiteral("invite_to_session"), QJsonObject{{"user_id", "u2"}});
        manager.ping();
        QTRY_COMPARE(channel().frames().size(), 3);
        QCOMPARE(
            channel().frames().at(1).json().value("payload").toObject(), (QJsonObject{{"user_id", "u2"}}));
        QCOMPARE(channel().frames().at(2).json().value("action").toString(), QStringLiteral("ping"));
        QVERIFY(!channel().frames().at(2).json().contains("payload"));
    }

    // Without a signed-in user the channel stays shut and nothing is sent.
    void nothingWithoutAUser()
    {
        TickingNetworkManager manager;
        QSignalSpy access(&manager, &NetworkManager::networkAccessChanged);
        const int connections = channel().connectionCount();
        for (int i = 0; i < 3; ++i) {
            // Counted before the tick, so the wait below ends when the service has seen a request
            // made after it.
            const int tests = service.http().requests("GET", "/version").size();
            manager.tick();
            QTRY_VERIFY(service.http().requests("GET", "/version").size() > tests);
        }
        QTRY_COMPARE(access.count(), 1); // reachable once, not once a tick
        QCOMPARE(access.first().first().toBool(), true);
        QTest::qWait(200);
        QCOMPARE(access.count(), 1);
        QCOMPARE(channel().connectionCount(), connections);

        // Asked to open by hand (as the session code does), it still sends
        // nothing and delivers nothing without a user.
        QSignalSpy events(&manager, &NetworkManager::eventReceived);
        manager.open(QString(), QString());
        QTRY_COMPARE(channel().connectionCount(), connections + 1);
        QTest::qWait(200);
        manager.ping();
        channel().push(QStringLiteral("session_invitation"), QJsonObject{{"session_id", "s"}});
        QTest::qWait(300);
        // The new connection has the number held in connections, so a frame with that number or a
        // higher one would have come from this manager.
        for (const FakeEventChannel::Frame& frame : channel().frames())
            QVERIFY2(frame.connection < connections, qPrintable(frame.text));
        QVERIFY(events.isEmpty());
        manager.close();
    }

    void eventsAreHandedOn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QJsonObject>("payload");
        QTest::newRow("event") << "{\"event\":\"participant_left\",\"payload\":{\"id\":\"9\"}}"
                               << "participant_left" << QJsonObject{{"id", "9"}};
        // Text that is not a JSON object is still handed on, with an empty event name and an empty
        // payload.
        QTest::newRow("not json") << "not json at all"
                                  << "" << QJsonObject();
        QTest::newRow("array") << "[1,2,3]"
                               << "" << QJsonObject();
    }

    void eventsAreHandedOn()
    {
        QFETCH(QString, text);
        QFETCH(QString, event);
        QFETCH(QJsonObject, payload);
        NetworkManager manager;
        signIn(manager, makeUser("u1", "token-1", &manager));
        QSignalSpy events(&manager, &NetworkManager::eventReceived);
        channel().pushText(text);
        QVERIFY(events.wait(5000));
        QCOMPARE(events.first().at(0).toString(), event);
        QCOMPARE(events.first().at(1).toJsonObject(), payload);

        // And the channel goes on working.
        channel().push(QStringLiteral("second"), QJsonObject());
        QVERIFY(events.wait(5000));
        QCOMPARE(events.last().at(0).toString(), QStringLiteral("second"));
    }

    void normalCloseWaitsForTheAccessTest()
    {
        TickingNetworkManager manager;
        signIn(manager, makeUser("u1", "token-1", &manager));
        const int connections = channel().connectionCount();
        // 1000 is the normal WebSocket close code: the manager stays offline until an access test
        // succeeds, as the unchanged count after 300 ms shows.
        channel().closeAll(1000);
        QTRY_VERIFY(!manager.isOnline());
        QTest::qWait(300);
        QCOMPARE(channel().connectionCount(), connections);

        QSignalSpy greeted(&manager, &NetworkManager::connected);
        // The tick starts an access test, whose success reopens the channel. It greets with
        // "hello", as on a first connect.
        manager.tick();
        QVERIFY(greeted.wait(5000));
        QTRY_COMPARE(lastAction(), QStringLiteral("hello"));
        QCOMPARE(channel().connectionCount(), connections + 1);
    }

    void abnormalEndsReconnectAtOnce_data()
    {
        QTest::addColumn<bool>("drop");
        // Neither end is a normal closure: one carries a code from the private range, the other
        // has no close frame.
        QTest::newRow("close code 4000") << false;
        QTest::newRow("dropped without close frame") << true;
    }

    void abnormalEndsReconnectAtOnce()
    {
        QFETCH(bool, drop);
        NetworkManager manager;
        signIn(manager, makeUser("u1", "token-1", &manager));
        const int connections = channel().connectionCount();
        QSignalSpy greeted(&manager, &NetworkManager::connected);
        if (drop)
            channel().dropAll();
        else
            channel().closeAll(4000);
        QVERIFY(greeted.wait(5000));
        // The manager reconnected by itself: the test has called neither a tick nor open() up to
        // here.
        QCOMPARE(channel().connectionCount(), connections + 1);
        // The first connection after an abnormal end announces itself as "reconnect", with the
        // same token.
        QTRY_COMPARE(lastAction(), QStringLiteral("reconnect"));
        QCOMPARE(channel().frames().last().connection, connections);
        QCOMPARE(channel().frames().last().json().value("token").toString(), QStringLiteral("token-1"));

        // Later connections greet with "hello" again.
        channel().closeAll(1000);
        QTRY_VERIFY(!manager.isOnline());
        manager.open(QStringLiteral("u1"), QStringLiteral("token-1"));
        QVERIFY(greeted.wait(5000));
        QTRY_COMPARE(lastAction(), QStringLiteral("hello"));
    }

    // A service that keeps closing the channel is retried later and later,
    // until a connection stays open.
    void repeatedClosesBackOff()
    {
        NetworkManager manager;
        // First delay 200 ms, longest delay 800 ms, and 1500 ms open before a connection counts as
        // lasting.
        manager.setReconnectBackoff(200, 800, 1500);
        qint64 now = 1000000;
        // The manager measures how long a connection lasted with this clock, which moves just when
        // the test moves it.
        manager.setClock([&now] { return now; });
        signIn(manager, makeUser("u1", "token-1", &manager));

        QSignalSpy greeted(&manager, &NetworkManager::connected);
        QSignalSpy scheduled(&manager, &NetworkManager::reopenScheduled);
        // The first reopen is immediate, the next waits 200 ms, and then the delay doubles: 400,
        // 800, and 1600 cut to the limit of 800. Each connection closed here was open for at most
        // 1000 ms by the test clock, below the 1500 ms that would start the row again.
        for (int delay : {0, 200, 400, 800, 800}) {
            channel().closeAll(4001);
            QVERIFY(greeted.wait(5000));
            QCOMPARE(scheduled.last().at(0).toInt(), delay);
            now += 1000; // open, but not long enough to count as lasting
        }

        // Open long enough: the next reopen is immediate again.
        now += 500;
        // 1000 ms from the last round plus 500 ms give 1500 ms, which is just enough to count as
        // lasting.
        channel().closeAll(4001);
        QVERIFY(greeted.wait(5000));
        QCOMPARE(scheduled.last().at(0).toInt(), 0);
    }

    void signOutSaysByebyeAndClosesNormally()
    {
        TickingNetworkManager manager;
        signIn(manager, makeUser("u1", "token-1", &manager));
        const int connection = channel().connectionCount() - 1;
        QSignalSpy events(&manager, &NetworkManager::eventReceived);
        manager.setUser(nullptr);
        // Frames arrive in order, so once the close is seen the goodbye sent before it has been
        // recorded and needs no polling.
        QTRY_COMPARE(channel().clientCloseCode(connection), 1000);
        QCOMPARE(lastAction(), QStringLiteral("byebye"));
        // The goodbye still has to name the user who is leaving, though the manager has none any
        // more.
        QCOMPARE(channel().frames().last().json().value("token").toString(), QStringLiteral("token-1"));

        // Signed out: the access test no longer reopens the channel.
        for (int i = 0; i < 2; ++i) {
            const int tests = service.http().requests("GET", "/version").size();
            manager.tick();
            QTRY_VERIFY(service.http().requests("GET", "/version").size() > tests);
        }
        QTest::qWait(300);
        QCOMPARE(channel().connectionCount(), connection + 1);
        QVERIFY(events.isEmpty());
    }

    // Nothing of a previous user reaches the next one: the old channel says
    // goodbye with the old token, its late frames are dropped, and the new
    // channel speaks with the new token only.
    void nextUserGetsNothingFromThePreviousOne()
    {
        NetworkManager manager;
        signIn(manager, makeUser("a", "token-a", &manager));
        const int first = channel().connectionCount() - 1;

        QSignalSpy events(&manager, &NetworkManager::eventReceived);
        QSignalSpy greeted(&manager, &NetworkManager::connected);
        manager.setUser(makeUser("b", "token-b", &manager));
        // Sent before the event loop runs again: the new channel does not exist yet for the
        // service, so this goes to the old one, for a user who has just been replaced.
        channel().push(QStringLiteral("session_invitation"), QJsonObject{{"for", "a"}});
        QVERIFY(greeted.wait(5000));
        QTRY_COMPARE(channel().clientCloseCode(first), 1000);

        QList<FakeEventChannel::Frame> frames = channel().frames();
        // Expected order: greeting of a, goodbye of a, greeting of b. The last is polled for,
        // because connected() may come before the service has read it.
        QCOMPARE(frames.first().json().value("action").toString(), QStringLiteral("hello"));
        QCOMPARE(frames.at(1).json().value("action").toString(), QStringLiteral("byebye"));
        QCOMPARE(frames.at(1).json().value("token").toString(), QStringLiteral("token-a"));
        QTRY_COMPARE(lastAction(), QStringLiteral("hello"));
        frames = channel().frames();
        QCOMPARE(frames.last().json().value("token").toString(), QStringLiteral("token-b"));
        QVERIFY(frames.last().connection > first);
        QTest::qWait(200);
        QVERIFY(events.isEmpty());

        // Shows that the new channel does deliver, so the empty spy above was not due to a dead
        // connection.
        channel().push(QStringLiteral("session_invitation"), QJsonObject{{"for", "b"}});
        QVERIFY(events.wait(5000));
        QCOMPARE(events.count(), 1);
        QCOMPARE(events.first().at(1).toJsonObject().value("for").toString(), QStringLiteral("b"));
    }

    void capabilityTableAndStun()
    {
        TickingNetworkManager manager;
        service.clientInfo().setCapabilities(
            QJsonObject{{"3.9.0", QJsonArray{2, 4}}, {"3.8.0", QJsonArray{2}}});
        service.clientInfo().setStun(QStringLiteral("127.0.0.2"), 3479);
        manager.tick();
        // The values listed for a version are combined into one number: 2 and 4 give 6, a lone 2
        // stays 2, and an unlisted version yields 0.
        QTRY_COMPARE(manager.capabilities(QStringLiteral("3.9.0")), 6);
        QCOMPARE(manager.capabilities(QStringLiteral("3.8.0")), 2);
        QCOMPARE(manager.capabilities(QStringLiteral("1.0.0")), 0);
        QTRY_COMPARE(manager.stunHost(), QStringLiteral("127.0.0.2"));
        QCOMPARE(manager.stunPort(), 3479);

        // A failed refresh keeps what was known.
        service.http().setResponse("GET", QStringLiteral("/client/capabilities"), FakeResponse::error(500));
        service.http().setResponse("GET", QStringLiteral("/client/stun"), FakeResponse::error(503));
        const int asked = service.http().requests("GET", "/client/capabilities").size();
        manager.tick();
        QTRY_VERIFY(service.http().requests("GET", "/client/capabilities").size() > asked);
        // The service has seen the request; the extra time lets the error answer reach the manager
        // before the old values are checked.
        QTest::qWait(200);
        QCOMPARE(manager.capabilities(QStringLiteral("3.9.0")), 6);
        QCOMPARE(manager.stunHost(), QStringLiteral("127.0.0.2"));

        // A successful one drops the versions it no longer lists.
        service.http().clearOverrides();
        service.clientInfo().setCapabilities(QJsonObject{{"3.9.0", QJsonArray{4}}});
        manager.tick();
        // The new table replaces the old one instead of being merged: 3.9.0 goes from 6 to 4 and
        // 3.8.0 from 2 to 0.
        QTRY_COMPARE(manager.capabilities(QStringLiteral("3.9.0")), 4);
        QCOMPARE(manager.capabilities(QStringLiteral("3.8.0")), 0);
    }

    // A /version that hangs is given up after 5000 ms; the interface hears of
    // reachability only when it changes, and one test runs at a time.
    void hangingAccessTestIsAborted()
    {
        TickingNetworkManager manager;
        QSignalSpy access(&manager, &NetworkManager::networkAccessChanged);
        manager.tick();
        QVERIFY(access.wait(5000));
        QCOMPARE(access.last().first().toBool(), true);

        // With a delay of -1 the request is taken but left unanswered.
        service.http().setDelay("GET", QStringLiteral("/version"), -1);
        const int tests = service.http().requests("GET", "/version").size();
        QElapsedTimer clock;
        clock.start();
        manager.tick();
        QTRY_COMPARE(service.http().requests("GET", "/version").size(), tests + 1);
        manager.tick(); // still running: no second test
        QVERIFY(access.wait(7000));
        // 100 ms of slack below the 5000 ms limit, because a timer may fire slightly early.
        QVERIFY2(clock.elapsed() >= 4900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(access.count(), 2);
        QCOMPARE(access.last().first().toBool(), false);
        QCOMPARE(service.http().requests("GET", "/version").size(), tests + 1);
        QVERIFY(
            Logger::instance()->console().contains(QStringLiteral("NetworkManager - network access lost")));

        // Failing again changes nothing; reachable again is told once.
        service.http().clearOverrides();
        // An error status counts as no access, just like the timeout, so the state stays lost and
        // no signal follows.
        service.http().setResponse("GET", QStringLiteral("/version"), FakeResponse::error(503));
        manager.tick();
        // A further request shows that the aborted test no longer blocks new ones.
        QTRY_COMPARE(service.http().requests("GET", "/version").size(), tests + 2);
        QTest::qWait(200);
        QCOMPARE(access.count(), 2);
        service.http().clearOverrides();
        manager.tick();
        QVERIFY(access.wait(5000));
        QCOMPARE(access.last().first().toBool(), true);
    }

    // An access test that failed while the channel stayed open (a slow
    // service) does not make the next success drop that channel: what is on
    // its way in either direction would be lost.
    void openChannelOutlivesAFailedAccessTest()
    {
        TickingNetworkManager manager;
        signIn(manager, makeUser("u1", "token-1", &manager));
        QSignalSpy access(&manager, &NetworkManager::networkAccessChanged);
        manager.tick();
        QTRY_VERIFY(manager.isOnline());
        service.http().setResponse("GET", QStringLiteral("/version"), FakeResponse::error(503));
        manager.tick();
        QTRY_VERIFY(!access.isEmpty() && !access.last().first().toBool());
        const int connections = channel().connectionCount();

        service.http().clearOverrides();
        manager.tick();
        QTRY_VERIFY(access.last().first().toBool());
        QTRY_VERIFY(manager.isOnline());
        QTest::qWait(200);
        // Same count and one open connection: the channel was neither replaced nor joined by a
        // second one.
        QCOMPARE(channel().connectionCount(), connections);
        QCOMPARE(channel().openConnections(), 1);
        QVERIFY(manager.sendAction(QStringLiteral("ping"), QJsonObject()));
    }

    // A session starting while a test is pending stops its guard; the result
    // still counts.
    void sessionStopsTheGuard()
    {
        TickingNetworkManager manager;
        QSignalSpy access(&manager, &NetworkManager::networkAccessChanged);
        // 5600 ms lies past the 5000 ms limit, so with the guard still running the test would be
        // aborted and report false instead of true.
        service.http().setDelay("GET", QStringLiteral("/version"), 5600);
        manager.tick();
        manager.setActiveSession(true);
        QVERIFY(access.wait(8000));
        QCOMPARE(access.first().first().toBool(), true);
    }

    void refusedChannelIsRetriedByTheAccessTest()
    {
        TickingNetworkManager manager;
        channel().setRefusing(true);
        const int connections = channel().connectionCount();
        manager.setUser(makeUser("u1", "token-1", &manager));
        QTRY_VERIFY(Logger::instance()->console().contains(QStringLiteral("NetworkManager - Socket error:")));
        QVERIFY(!manager.isOnline());
        QCOMPARE(channel().connectionCount(), connections);

        channel().setRefusing(false);
        QSignalSpy greeted(&manager, &NetworkManager::connected);
        manager.tick();
        QVERIFY(greeted.wait(5000));
        QTRY_COMPARE(lastAction(), QStringLiteral("hello"));
    }

    void shutdownSaysByebye()
    {
        // Kept outside the block, since it is needed after the manager is gone.
        int connection = -1;
        {
            NetworkManager manager;
            signIn(manager, makeUser("u1", "token-1", &manager));
            connection = channel().connectionCount() - 1;
        }
        // Destroying the manager sends the goodbye and closes with 1000. The service reads both
        // after the manager's lifetime, while these waits run the event loop.
        QTRY_COMPARE(lastAction(), QStringLiteral("byebye"));
        QTRY_COMPARE(channel().clientCloseCode(connection), 1000);
    }
};

QTEST_GUILESS_MAIN(NetworkManagerTest)
#include "NetworkManagerTest.moc"
