/*
 * Runs several headless clients as separate processes against a service and a STUN server that
 * live in the test's own process. Each test adds accounts and contacts to the service, starts
 * clients on their own profile directories, writes commands to them and waits for the lines they
 * print. The waits also keep the event loop going, which the servers need to answer. Service and
 * STUN server are shared by all tests, so each test uses its own accounts and undoes what it
 * changes in the servers' behaviour.
 */
#include "support/FakeStunServer.h"
#include "support/HeadlessMeeting.h"
#include "support/fakeservice/FakeService.h"

#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

// Headless clients in a running session invite one more contact into it, as
// the session page's invite button does; invitees that decline or cannot
// join, and a participant whose process dies.
class InviteEndToEndTest : public QObject
{
    Q_OBJECT

    FakeService service;
    // Its list of requests grows from test to test, so a test that counts them has to start from
    // the size it finds.
    FakeStunServer stun;

private Q_SLOTS:
    // When a check fails here, QtTest skips all the tests, which could not work without the
    // service.
    void initTestCase()
    {
        QVERIFY(service.listen());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
    }

    // A third contact is invited into the running session and joins it:
    // everyone sees everyone else join.
    void aThirdIsInvitedIntoTheRunningSession()
    {
        // Runs parallel to names: ids[0] is erin, ids[1] frank and ids[2] grace.
        QStringList ids;
        const QStringList names{"erin", "frank", "grace"};
        for (const QString& name : names)
            ids.append(service.accounts().addAccount(name, name + "@example.org", "secret-" + name));
        // Frank and grace are not made contacts of each other; they still have to meet in the
        // session.
        service.contacts().addContact(ids[0], ids[1]);
        service.contacts().addContact(ids[0], ids[2]);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        HeadlessProcess erin(profiles.filePath("erin"), service.url());
        HeadlessProcess frank(profiles.filePath("frank"), service.url());
        HeadlessProcess grace(profiles.filePath("grace"), service.url());
        QVERIFY(meet(erin, "erin@example.org secret-erin", frank, "frank@example.org secret-frank", ids[1]));
        grace.command("signin grace@example.org secret-grace");
        // Given before the invitation is sent, so that the answer is ready whenever it arrives.
        grace.command("accept-next");
        QTRY_VERIFY_WITH_TIMEOUT(grace.has("online"), headlessPatience);

        erin.command("invite " + ids[2]);
        // The ids a client has reported as joined. They are sorted because the order of arrival
        // may differ between runs; the expected lists stand in order of creation, so the ids have
        // to sort that way as strings. Repeats are kept: a participant announced twice makes the
        // comparison fail.
        const auto joined = [](const HeadlessProcess& client) {
            QStringList who;
            for (const QStringList& line : client.lines("joined"))
                who.append(line.value(0));
            std::sort(who.begin(), who.end());
            return who;
        };
        QTRY_COMPARE_WITH_TIMEOUT(joined(erin), (QStringList{ids[1], ids[2]}), headlessPatience);
        // Frank invited nobody, yet has to hear of grace as well.
        QTRY_COMPARE_WITH_TIMEOUT(joined(frank), (QStringList{ids[0], ids[2]}), headlessPatience);
        QTRY_COMPARE_WITH_TIMEOUT(joined(grace), (QStringList{ids[0], ids[1]}), headlessPatience);

        // Without a session there is nobody to invite into it.
        grace.command("leave");
        grace.command("invite " + ids[0]);
        QTRY_VERIFY_WITH_TIMEOUT(grace.has("error no session to invite into"), headlessPatience);
        for (HeadlessProcess* side : {&erin, &frank}) {
            side->command("quit");
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, headlessPatience);
            QCOMPARE(side->process.exitCode(), 0);
        }
        // Grace gets no quit: the failed invite has ended her client by itself, with status 1.
        QTRY_COMPARE_WITH_TIMEOUT(grace.process.state(), QProcess::NotRunning, headlessPatience);
        QCOMPARE(grace.process.exitCode(), 1);
    }

    // A third declines an invitation into the running session: the two in it
    // stay, and the one who invited hears who declined.
    void aDeclinedInvitationKeepsTheSession()
    {
        const QString hana = service.accounts().addAccount("hana", "hana@example.org", "secret-h");
        const QString ivan = service.accounts().addAccount("ivan", "ivan@example.org", "secret-i");
        const QString jonas = service.accounts().addAccount("jonas", "jonas@example.org", "secret-j");
        service.contacts().addContact(hana, ivan);
        service.contacts().addContact(hana, jonas);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        HeadlessProcess owner(profiles.filePath("hana"), service.url());
        HeadlessProcess member(profiles.filePath("ivan"), service.url());
        HeadlessProcess third(profiles.filePath("jonas"), service.url());
        QVERIFY(meet(owner, "hana@example.org secret-h", member, "ivan@example.org secret-i", ivan));
        third.command("signin jonas@example.org secret-j");
        // Like accept-next above, this waits for an invitation that is sent later.
        third.command("reject-next");
        QTRY_VERIFY_WITH_TIMEOUT(third.has("online"), headlessPatience);
        // Both report latency before the invitation goes out, so the counts further down measure a
        // link that already worked.
        QTRY_VERIFY_WITH_TIMEOUT(
            !owner.lines("latency").isEmpty() && !member.lines("latency").isEmpty(), headlessPatience);

        owner.command("invite " + jonas);
        // The account is named jonas, but the message has the name with a capital.
        QTRY_VERIFY_WITH_TIMEOUT(
            owner.has("invitation-rejected Jonas couldn't accept your session invitation."),
            headlessPatience);
        // The member heard the rejection too, and it was no concern of his.
        QTRY_VERIFY_WITH_TIMEOUT(
            !member.lines("event session_invitation_rejected").isEmpty(), headlessPatience);
        // Counted after both have heard of the rejection. Two more lines are needed from each,
        // since a single one could still stem from before it: with 4 lines now, 5 is not enough
        // and 6 is.
        const int ownerLatencies = owner.lines("latency").size();
        const int memberLatencies = member.lines("latency").size();
        QTRY_VERIFY_WITH_TIMEOUT(owner.lines("latency").size() > ownerLatencies + 1
                && member.lines("latency").size() > memberLatencies + 1,
            headlessPatience);
        // The inviter is told exactly once, the member not at all, and neither saw anyone leave.
        for (const HeadlessProcess* side : {&owner, &member}) {
            QVERIFY(!side->has("active false"));
            QVERIFY(side->lines("left").isEmpty());
            QVERIFY(side->lines("invitation-rejected").size() == (side == &owner ? 1 : 0));
        }

        // Audio crossed both ways for the whole session: each reports blocks received.
        owner.command("leave");
        QTRY_VERIFY_WITH_TIMEOUT(member.has("active false"), headlessPatience);
        QList<QJsonObject> reports;
        // The lambda is called anew at each poll, so the list is cleared first or the same reports
        // would add up. The filter on the sender keeps out reports from sessions of other tests.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                reports.clear();
                for (const QJsonObject& report : service.sessions().metrics()) {
                    const QString from = report.value("from").toString();
                    if (from == hana || from == ivan)
                        reports.append(report);
                }
                return reports.size() == 2;
            }(),
            headlessPatience);
        // qAsConst keeps the loop from detaching the list. A failure shows the whole report.
        for (const QJsonObject& report : qAsConst(reports))
            QVERIFY2(report.value("audio_packets_received").toInt() > 0,
                qPrintable(QJsonDocument(report).toJson(QJsonDocument::Compact)));
        // The third was not in the session, and declining is no error: its client still runs and
        // ends with status 0.
        for (HeadlessProcess* side : {&owner, &member, &third}) {
            side->command("quit");
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, headlessPatience);
            QCOMPARE(side->process.exitCode(), 0);
        }
    }

    // The invitee's binding fails (the STUN server answers its requests with
    // errors): the inviter hears of it at once, not at its calling time-out.
    void aFailedBindingReachesTheInviter()
    {
        const QString kim = service.accounts().addAccount("kim", "kim@example.org", "secret-k");
        const QString lea = service.accounts().addAccount("lea", "lea@example.org", "secret-l");
        service.contacts().addContact(kim, lea);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        HeadlessProcess inviter(profiles.filePath("kim"), service.url());
        HeadlessProcess invitee(profiles.filePath("lea"), service.url());
        // The invitee is online and ready to accept before the inviter signs in, so the failure
        // can come from the binding alone.
        invitee.command("signin lea@example.org secret-l");
        invitee.command("accept-next");
        QTRY_VERIFY_WITH_TIMEOUT(invitee.has("online"), headlessPatience);
        inviter.command("signin kim@example.org secret-k");
        QTRY_VERIFY_WITH_TIMEOUT(inviter.has("online"), headlessPatience);

        // The inviter's three requests are answered; every later one is refused.
        const int answered = stun.requests().size() + 3;
        const QMetaObject::Connection refusing
            = connect(&stun, &FakeStunServer::requestReceived, this, [this, answered] {
                  if (stun.requests().size() > answered)
                      stun.setBehaviour(FakeStunServer::BindingError);
              });
        // Runs on a failed check too, since that returns from the function. Without the disconnect
        // the count would stay above the limit, and the next request in a later test would bring
        // the errors back.
        const auto answerAgain = qScopeGuard([this, refusing] {
            disconnect(refusing);
            stun.setBehaviour(FakeStunServer::Reflect);
        });
        inviter.command("queue " + lea);
        inviter.command("create Jam");
        QTRY_VERIFY_WITH_TIMEOUT(!invitee.lines("session-failed").isEmpty(), headlessPatience);
        // Well before the inviter's 30 s calling time-out.
        QTRY_VERIFY_WITH_TIMEOUT(inviter.has("active false"), 15000);
        // Checked without a wait: these lines have to be out by the time the session is reported
        // as ended.
        QVERIFY(inviter.has("invitation-rejected Lea couldn't accept your session invitation."));
        QVERIFY(inviter.has("calling false"));
        // The session must not have become active for the invitee even briefly.
        QVERIFY(!invitee.has("active true"));
        for (HeadlessProcess* side : {&inviter, &invitee}) {
            side->command("quit");
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, headlessPatience);
            QCOMPARE(side->process.exitCode(), 0);
        }
    }

    // A participant's process is killed: the service notices its channel gone
    // for good, and the other client hears that it left.
    void aKilledPeerLeaves()
    {
        // How long the service waits for a lost channel to return before it counts the participant
        // as gone. The wait below adds 20 s to it, 23 s in all.
        const int graceMs = 3000;
        service.sessions().setDepartureGrace(graceMs);
        const auto graceAgain = qScopeGuard(
            [this] { service.sessions().setDepartureGrace(FakeSessions::defaultDepartureGraceMs); });
        const QString mia = service.accounts().addAccount("mia", "mia@example.org", "secret-m");
        const QString noah = service.accounts().addAccount("noah", "noah@example.org", "secret-n");
        service.contacts().addContact(mia, noah);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        HeadlessProcess stays(profiles.filePath("mia"), service.url());
        HeadlessProcess killed(profiles.filePath("noah"), service.url());
        QVERIFY(meet(stays, "mia@example.org secret-m", killed, "noah@example.org secret-n", noah));

        killed.process.kill(); // SIGKILL: nothing is said to anyone
        // kill only sends the signal; this makes sure that the process is really gone.
        QVERIFY(killed.process.waitForFinished(10000));
        // The line has to name noah and nothing else: its words are compared as a whole list.
        QTRY_VERIFY_WITH_TIMEOUT(stays.lines("left").contains(QStringList{noah}), graceMs + 20000);
        // The last other participant gone, the session ends.
        QTRY_VERIFY_WITH_TIMEOUT(stays.has("active false"), headlessPatience);
        // The end of the session does not end the client, which still takes commands.
        stays.command("quit");
        QTRY_COMPARE_WITH_TIMEOUT(stays.process.state(), QProcess::NotRunning, headlessPatience);
        QCOMPARE(stays.process.exitCode(), 0);
    }
};

QTEST_MAIN(InviteEndToEndTest)
#include "InviteEndToEndTest.moc"
