/*
 * Runs NotificationsManager against a fake HTTP service in the same process and checks its list,
 * its badge, its signals and the requests it sends. A typical test sets what the service answers,
 * signs a user in with signIn or startSignedIn, and waits for a known number of replies through
 * ReplyCounter before comparing. The service and its accounts are shared: init drops the overrides
 * and the request log, but a notification that a test leaves behind can show up in a later list.
 * An active session set before sign-in stops the manager from fetching by itself, which keeps the
 * reply counts exact.
 */
#include "service/NotificationsManager.h"

#include "service/ServerClient.h"
#include "service/User.h"
#include "support/ReplyCounter.h"
#include "support/fakeservice/FakeService.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

// The notification list against the fake service: the badge, marking as seen,
// deleting, no polling during a session, and what a sign-out leaves behind.
class NotificationsManagerTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;
    QObject users; // parent of the users handed to the manager
    const QString email = QStringLiteral("ada@example.org");
    QString adaId;
    QString boId;

    void signIn(NotificationsManager& manager, const QString& address)
    {
        // The token has to match the address before setUser runs, because outside a session
        // setUser starts a fetch at once.
        ServerClient::instance()->setToken(service.accounts().issueToken(address));
        // Parented to users, so the object outlives the manager, which is a local variable of the
        // test.
        auto* user = new User(&users);
        user->setId(service.accounts().account(address).id);
        manager.setUser(user);
    }

    // Signs the manager in during a session, so that no timer polls, and
    // waits for one fetch made by hand.
    bool startSignedIn(NotificationsManager& manager, ReplyCounter& replies)
    {
        // Set before signIn. The other way round, setUser would start its own fetch and the reply
        // awaited below might not be the one made by hand.
        manager.setActiveSession(true);
        const int before = replies.count();
        signIn(manager, email);
        manager.fetchNotifications();
        return replies.waitFor(before + 1);
    }

    void serveList(const QByteArray& body)
    {
        // The override answers every later GET of the list until it is replaced or cleared, so a
        // test can fetch several times and get the same body.
        service.http().setResponse(
            "GET", QStringLiteral("/me/notifications"), {200, body, "application/json", 0});
    }

    // Counts what the service received since init cleared the log, whether or not the manager has
    // handled the answer.
    int fetches() { return service.http().requests("GET", "/me/notifications").size(); }

    static bool requestUnderWay(const QString& path)
    {
        // Finished replies may still wait for their deferred deletion. Delivering those events
        // first removes them from the children searched below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto replies = ServerClient::instance()->networkAccess()->findChildren<QNetworkReply*>();
        for (const QNetworkReply* reply : replies) {
            // The path is compared without the query, so a list fetch matches although it carries
            // type parameters.
            if (reply->isRunning() && reply->url().path() == path)
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QVERIFY(service.listen());
        // The address is known once the service listens, and it has to be in the environment
        // before the first call through ServerClient.
        qputenv("TARVANE_SERVICE_URL", service.url().toUtf8());
        adaId = service.accounts().addAccount(QStringLiteral("Ada"), email, QStringLiteral("pw"));
        boId = service.accounts().addAccount(
            QStringLiteral("Bo"), QStringLiteral("bo@example.org"), QStringLiteral("pw"));
    }

    void init()
    {
        service.http().clearOverrides();
        service.http().clearRequests();
    }

    void cleanup()
    {
        // A reply still under way would otherwise end during the next test and be counted there.
        QVERIFY(ReplyCounter::waitForIdle());
        qDeleteAll(users.children());
    }

    void badge_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("badge");
        // An entry counts as unseen unless seen is true. Of the three here, "2" has no such field
        // and "3" says false, so the size is 3 and the badge 2.
        QTest::newRow("seen, missing and unseen")
            << QByteArray(R"([{"id":"1","seen":true},{"id":"2"},{"id":"3","seen":false}])") << 3 << 2;
        QTest::newRow("all seen") << QByteArray(R"([{"id":"1","seen":true}])") << 1 << 0;
        QTest::newRow("empty") << QByteArray("[]") << 0 << 0;
        // This row and the next arrive with status 200, so they count as successful fetches of an
        // empty list. An error status is different: it keeps the old list.
        QTest::newRow("not an array") << QByteArray(R"({"id":"1"})") << 0 << 0;
        QTest::newRow("not JSON") << QByteArray("<html>") << 0 << 0;
    }

    void badge()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, size);
        QFETCH(int, badge);
        NotificationsManager manager;
        QSignalSpy badgeChanged(&manager, &NotificationsManager::badgeChanged);
        QSignalSpy listChanged(&manager, &NotificationsManager::notificationsChanged);
        ReplyCounter replies;
        serveList(body);
        // No active session here: the one fetch awaited below is the one that signing in starts.
        signIn(manager, email);
        QVERIFY(replies.waitFor(1));
        QCOMPARE(manager.notifications().size(), size);
        QCOMPARE(manager.badge(), badge);
        // The badge starts at 0, so a result of 0 is no change and sends no signal. The list is
        // announced even when it is empty.
        QCOMPARE(badgeChanged.count(), badge ? 1 : 0);
        QCOMPARE(listChanged.count(), 1);
        const FakeRequest fetch = service.http().requests("GET", "/me/notifications").first();
        // Decoded before comparing, so it does not matter whether the brackets travel as they are
        // or percent-encoded.
        QCOMPARE(QUrl::fromPercentEncoding(fetch.rawPath),
            QStringLiteral("/me/notifications?type[]=invite&type[]=session"));
    }

    void sameCountTwiceAnnouncesTheBadgeOnce()
    {
        NotificationsManager manager;
        ReplyCounter replies;
        serveList(R"([{"id":"1"}])");
        QVERIFY(startSignedIn(manager, replies));
        // Both spies start after the first fetch, whose change of the badge from 0 to 1 must not
        // be counted.
        QSignalSpy badgeChanged(&manager, &NotificationsManager::badgeChanged);
        QSignalSpy listChanged(&manager, &NotificationsManager::notificationsChanged);
        serveList(R"([{"id":"2","seen":false}])");
        manager.fetchNotifications();
        manager.fetchNotifications();
        // One reply from startSignedIn and two from the fetches above. Both announce the list,
        // even the second with an identical body, while the badge stays at 1 throughout.
        QVERIFY(replies.waitFor(3));
        QCOMPARE(listChanged.count(), 2);
        QCOMPARE(badgeChanged.count(), 0);
        QCOMPARE(manager.badge(), 1);
    }

    void failedFetchKeepsTheList()
    {
        NotificationsManager manager;
        ReplyCounter replies;
        serveList(R"([{"id":"1"}])");
        QVERIFY(startSignedIn(manager, replies));
        // Replaces the good answer, so the first fetch fills the list and the second one fails.
        service.http().setResponse("GET", QStringLiteral("/me/notifications"), FakeResponse::error(500));
        QSignalSpy listChanged(&manager, &NotificationsManager::notificationsChanged);
        manager.fetchNotifications();
        QVERIFY(replies.waitFor(2));
        QCOMPARE(listChanged.count(), 0);
        QCOMPARE(manager.notifications().size(), 1);
        QCOMPARE(manager.badge(), 1);
    }

    void markSeenAppliesTheReturnedList_data()
    {
        QTest::addColumn<QByteArray>("answer"); // empty: the fake's own answer
        QTest::addColumn<int>("badge");
        QTest::newRow("service marks all") << QByteArray() << 0;
        // A manager that simply set its badge to 0 would pass the first row but fail here, where
        // the returned list holds one unseen entry.
        QTest::newRow("answer still has one unseen")
            << QByteArray(R"([{"id":"1","seen":true},{"id":"2","seen":false}])") << 1;
    }

    void markSeenAppliesTheReturnedList()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, badge);
        const QString first = service.notifications().addSessionMissed(adaId, boId);
        const QString second = service.notifications().addSessionMissed(adaId, boId);
        if (!answer.isEmpty()) {
            service.http().setResponse(
                "PATCH", QStringLiteral("/me/notifications/seen"), {200, answer, "application/json", 0});
        }

        NotificationsManager manager;
        ReplyCounter replies;
        QVERIFY(startSignedIn(manager, replies));
        // At least 2, not exactly 2, because earlier tests may have left unseen notifications for
        // the same account.
        QVERIFY(manager.badge() >= 2);
        const QJsonObject missed = manager.notifications().last().toObject();
        QCOMPARE(missed.value("type").toString(), QStringLiteral("session:missed"));
        // The contact is nested: the outer object holds contact_id, and a further contact object
        // inside it holds the name.
        QCOMPARE(missed.value("contact").toObject().value("contact_id").toString(), boId);
        QCOMPARE(missed.value("contact").toObject().value("contact").toObject().value("name").toString(),
            QStringLiteral("Bo"));

        QSignalSpy badgeChanged(&manager, &NotificationsManager::badgeChanged);
        manager.markNotificationsAsSeen();
        // Reply 1 was the fetch by hand, reply 2 is the answer to the PATCH.
        QVERIFY(replies.waitFor(2));
        QCOMPARE(manager.badge(), badge);
        QCOMPARE(badgeChanged.count(), 1);
        QCOMPARE(fetches(), 1); // the answer is the list: no refetch
        const QList<FakeRequest> marks = service.http().requests("PATCH", "/me/notifications/seen");
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.first().json(), QJsonObject());

        service.http().clearOverrides();
        manager.deleteNotification(first);
        manager.deleteNotification(second);
        // Removes both notifications so that later rows do not inherit them. Two replies are in,
        // and each deletion adds its own reply and that of the refetch: 2 + 2 * 2 = 6.
        QVERIFY(replies.waitFor(6));
    }

    void deleteNotification_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("deleted, then fetched again") << true;
        QTest::newRow("refused, nothing more") << false;
    }

    void deleteNotification()
    {
        QFETCH(bool, succeeds);
        const QString id = service.notifications().addSessionMissed(adaId, boId);
        NotificationsManager manager;
        ReplyCounter replies;
        QVERIFY(startSignedIn(manager, replies));
        // Kept for relative checks, since the list may hold entries from earlier tests.
        const int listed = manager.notifications().size();

        // The override names the route with its {id} placeholder, so it applies whatever id the
        // service gave out.
        if (!succeeds)
            service.http().setResponse(
                "DELETE", QStringLiteral("/me/notifications/{id}"), FakeResponse::error(500));
        QSignalSpy deleted(&manager, &NotificationsManager::notificationDeleted);
        manager.deleteNotification(id);
        // Announced before the service answers; the list keeps it until the refetch.
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(deleted.first().first().toString(), id);
        QCOMPARE(manager.notifications().size(), listed);

        // The first fetch and the DELETE make 2 replies. Success adds the refetch, which makes 3;
        // a refusal adds none.
        QVERIFY(replies.waitFor(succeeds ? 3 : 2));
        QCOMPARE(fetches(), succeeds ? 2 : 1);
        QCOMPARE(manager.notifications().size(), succeeds ? listed - 1 : listed);
        if (!succeeds) {
            service.http().clearOverrides();
            // Deletes the notification for real after the refusal, to leave the service as it was:
            // replies 3 and 4 are the DELETE and its refetch.
            manager.deleteNotification(id);
            QVERIFY(replies.waitFor(4));
        }
    }

    void noPollingDuringASession()
    {
        NotificationsManager manager;
        manager.setActiveSession(true);
        QVERIFY(!manager.isPolling());
        signIn(manager, email); // a new user polls at once, but not during a session
        // Looks for a request already started instead of waiting for one to arrive, so the check
        // needs no delay.
        QVERIFY(!requestUnderWay(QStringLiteral("/me/notifications")));

        // The session ends: the timer runs again with a fresh interval.
        manager.setActiveSession(false);
        QVERIFY(manager.isPolling());
        QVERIFY(manager.pollInterval() >= 2000 && manager.pollInterval() < 5000);
        // The longest interval is just under 5 seconds, which leaves about 2 seconds for the
        // request to reach the service.
        QTRY_VERIFY_WITH_TIMEOUT(fetches() >= 1, 7000);
    }

    void signOutClearsTheList()
    {
        service.notifications().addSessionMissed(adaId, boId);
        NotificationsManager manager;
        ReplyCounter replies;
        QVERIFY(startSignedIn(manager, replies));
        QVERIFY(manager.badge() > 0);

        QSignalSpy badgeChanged(&manager, &NotificationsManager::badgeChanged);
        QSignalSpy listChanged(&manager, &NotificationsManager::notificationsChanged);
        // Signing out empties the list locally. The notification itself stays on the service, as
        // nothing here deletes it.
        manager.setUser(nullptr);
        QVERIFY(manager.notifications().isEmpty());
        QCOMPARE(manager.badge(), 0);
        QCOMPARE(badgeChanged.count(), 1);
        QCOMPARE(listChanged.count(), 1);
    }

    void lateReplyAfterSignOutIsDropped_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("fetch") << QByteArray("GET");
        QTest::newRow("mark seen") << QByteArray("PATCH");
    }

    void lateReplyAfterSignOutIsDropped()
    {
        QFETCH(QByteArray, method);
        service.notifications().addSessionMissed(adaId, boId);
        NotificationsManager manager;
        manager.setActiveSession(true);
        ReplyCounter replies;
        signIn(manager, email);
        // Holds the answer back for 300 ms, so that both changes of user below happen while the
        // call is still under way.
        service.http().setDelay(method,
            method == "GET" ? QStringLiteral("/me/notifications") : QStringLiteral("/me/notifications/seen"),
            300);
        if (method == "GET")
            manager.fetchNotifications();
        else
            manager.markNotificationsAsSeen();
        QSignalSpy listChanged(&manager, &NotificationsManager::notificationsChanged);
        // Goes through another user before signing out, so the late answer belongs neither to the
        // current user nor to the one just before.
        signIn(manager, QStringLiteral("bo@example.org"));
        manager.setUser(nullptr);
        // Drops the signals sent by the changes of user themselves. What is counted from here on
        // could come only from the late reply.
        listChanged.clear();
        QVERIFY(replies.waitFor(1));
        QCOMPARE(listChanged.count(), 0);
        QVERIFY(manager.notifications().isEmpty());
        QCOMPARE(manager.badge(), 0);
    }
};

// Provides a QCoreApplication, whose event loop the network replies and the poll timer need,
// without requiring a display.
QTEST_GUILESS_MAIN(NotificationsManagerTest)
#include "NotificationsManagerTest.moc"
