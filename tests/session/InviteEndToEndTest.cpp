#include "support/FakeStunServer.h"
#include "support/HeadlessMeeting.h"
#include "support/fakeservice/FakeService.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

// Headless clients in a running session invite one more contact into it, as
// the session page's invite button does.
class InviteEndToEndTest : public QObject
{
    Q_OBJECT

    FakeService service;
    FakeStunServer stun;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.listen());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
    }

    // A third contact is invited into the running session and joins it:
    // everyone sees everyone else join.
    void aThirdIsInvitedIntoTheRunningSession()
    {
        QStringList ids;
        const QStringList names{"erin", "frank", "grace"};
        for (const QString& name : names)
            ids.append(service.accounts().addAccount(name, name + "@example.org", "secret-" + name));
        service.contacts().addContact(ids[0], ids[1]);
        service.contacts().addContact(ids[0], ids[2]);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        HeadlessProcess erin(profiles.filePath("erin"), service.url());
        HeadlessProcess frank(profiles.filePath("frank"), service.url());
        HeadlessProcess grace(profiles.filePath("grace"), service.url());
        QVERIFY(meet(erin, "erin@example.org secret-erin", frank, "frank@example.org secret-frank", ids[1]));
        grace.command("signin grace@example.org secret-grace");
        grace.command("accept-next");
        QTRY_VERIFY_WITH_TIMEOUT(grace.has("online"), headlessPatience);

        erin.command("invite " + ids[2]);
        const auto joined = [](const HeadlessProcess& client) {
            QStringList who;
            for (const QStringList& line : client.lines("joined"))
                who.append(line.value(0));
            std::sort(who.begin(), who.end());
            return who;
        };
        QTRY_COMPARE_WITH_TIMEOUT(joined(erin), (QStringList{ids[1], ids[2]}), headlessPatience);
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
        QTRY_COMPARE_WITH_TIMEOUT(grace.process.state(), QProcess::NotRunning, headlessPatience);
        QCOMPARE(grace.process.exitCode(), 1);
    }
};

QTEST_MAIN(InviteEndToEndTest)
#include "InviteEndToEndTest.moc"
