/*
 * Checks how a manager polls: the randomly drawn interval, the immediate poll when the user is
 * set, the pause during a session and the release of a replaced user. A subclass overrides the
 * timer handler, so polls can be counted whether they come from the timer or from setUser(). No
 * service is involved; the event loop runs where a tick or a deferred deletion is awaited.
 */
#include "service/Manager.h"

#include "service/User.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Counts its polls and the user each one saw.
class CountingManager : public Manager
{
public:
    using Manager::Manager;
    int polls = 0;
    QList<User*> seen;

protected:
    // Replaces the base handler without calling it, so a tick does nothing but record itself.
    void timerEvent(QTimerEvent*) override
    {
        ++polls;
        seen.append(user());
    }
};
} // namespace

class ManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<User*>(); }

    void intervalIsDrawnBetween2000And4999()
    {
        std::srand(7);
        QSet<int> intervals;
        for (int i = 0; i < 200; ++i) {
            Manager manager;
            QVERIFY(manager.isPolling());
            QVERIFY2(manager.pollInterval() >= 2000 && manager.pollInterval() <= 4999,
                qPrintable(QString::number(manager.pollInterval())));
            intervals.insert(manager.pollInterval());
        }
        QVERIFY(intervals.size() > 1); // drawn, not fixed
    }

    void setUserPollsAtOnce()
    {
        CountingManager manager;
        QSignalSpy changed(&manager, &Manager::userChanged);
        auto* user = new User(&manager);
        manager.setUser(user);
        // Already counted when setUser() returns: the event loop has not run, so the timer cannot
        // have caused this poll.
        QCOMPARE(manager.polls, 1);
        QCOMPARE(manager.seen.value(0), user);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().value<User*>(), user);

        manager.setUser(nullptr);
        QCOMPARE(manager.polls, 2);
        QCOMPARE(manager.seen.value(1), nullptr);
    }

    void replacedUserIsReleasedLater()
    {
        Manager first;
        Manager second;
        // QPointer turns null when the user is deleted. The user has no parent, so its deletion
        // has to come from the managers.
        QPointer<User> old = new User;
        first.setUser(old);
        second.setUser(old);

        auto* next = new User(&first);
        first.setUser(next);
        QVERIFY(old); // the second manager still holds it during this event
        second.setUser(next);
        QTRY_VERIFY(!old);

        // Setting the same user again keeps it.
        first.setUser(next);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(first.user(), next);
    }

    void sessionStopsAndRestartsPolling()
    {
        Manager manager;
        QSignalSpy changed(&manager, &Manager::activeSessionChanged);
        manager.setActiveSession(true);
        QVERIFY(manager.activeSession());
        QVERIFY(!manager.isPolling());
        manager.setActiveSession(false);
        QVERIFY(!manager.activeSession());
        QVERIFY(manager.isPolling());
        QVERIFY(manager.pollInterval() >= 2000 && manager.pollInterval() <= 4999);
        QCOMPARE(changed.count(), 2);
    }

    void ticksArriveOnTheTimer()
    {
        CountingManager manager;
        // Longer than the largest interval, 4999 ms, so at least one tick is due.
        QTRY_VERIFY_WITH_TIMEOUT(manager.polls >= 1, 6000);
        manager.setActiveSession(true);
        const int polls = manager.polls;
        // 5200 ms also exceeds 4999 ms: a timer still running would tick at least once in this
        // time.
        QTest::qWait(5200);
        QCOMPARE(manager.polls, polls);
    }
};

QTEST_GUILESS_MAIN(ManagerTest)
#include "ManagerTest.moc"
