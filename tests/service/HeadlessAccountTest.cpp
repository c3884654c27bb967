/*
 * Walks one client process through sign-up, sign-in, profile edits, a recovery mail and sign-out
 * by writing commands to it. The client works asynchronously in its own process, so each step
 * polls either the lines it has printed or the state of the fake service in the test process. The
 * steps share one account and must keep their order.
 */
#include "support/FakeStunServer.h"
#include "support/HeadlessProcess.h"
#include "support/fakeservice/FakeService.h"

#include <QTemporaryDir>
#include <QtTest>

// The account and profile commands of tarvane-headless, run in its own process
// against the fake service: what the window's sign-in and profile pages do,
// without a window.
class HeadlessAccountTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;
    FakeStunServer stun;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.listen());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
    }

    void signUpEditTheProfileAndSignOut()
    {
        QTemporaryDir profile;
        QVERIFY(profile.isValid());
        HeadlessProcess carol(profile.path(), service.url());
        QVERIFY(carol.process.waitForStarted(60000));
        const QString email = QStringLiteral("carol@example.org");

        carol.command("signup Carol " + email + " pw");
        QTRY_VERIFY_WITH_TIMEOUT(carol.has("info Check your email"), 60000);
        QCOMPARE(service.accounts().account(email).name, QStringLiteral("Carol"));

        carol.command("signin " + email + " pw");
        QTRY_VERIFY_WITH_TIMEOUT(carol.has("online"), 60000);
        // Sent without waiting in between, so the edits may overlap; the later name has to be the
        // one the service ends up with.
        carol.command("name Carol Smith");
        carol.command("name Carol Jones");
        carol.command("company Acme");
        QTRY_COMPARE_WITH_TIMEOUT(
            service.accounts().account(email).name, QStringLiteral("Carol Jones"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(service.accounts().account(email).company, QStringLiteral("Acme"), 60000);
        // At most one PATCH per edit: the three commands may be merged into fewer requests but
        // must not cause more.
        QVERIFY(service.http().requests("PATCH", "/me/").size() <= 3);

        carol.command("recover " + email);
        QTRY_VERIFY_WITH_TIMEOUT(carol.has("info Email sent to " + email), 60000);
        carol.command("signout");
        // The sign-out has to reach the service first, or the edit that follows could still find a
        // user.
        QTRY_COMPARE_WITH_TIMEOUT(service.http().requests("POST", "/auth/signout").size(), 1, 60000);
        // A profile edit without a user is a failure that ends the client.
        carol.command("name Nobody");
        QTRY_VERIFY_WITH_TIMEOUT(carol.has("error not signed in"), 60000);
        QVERIFY(carol.process.waitForFinished(60000));
        QCOMPARE(carol.process.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(HeadlessAccountTest)
#include "HeadlessAccountTest.moc"
