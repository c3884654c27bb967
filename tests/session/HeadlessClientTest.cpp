#include "support/FakeStunServer.h"
#include "support/HeadlessProcess.h"
#include "support/fakeservice/FakeService.h"

#include <QTemporaryDir>
#include <QtTest>

// The windowless client as a script runs it: accounts, contacts, failures that
// end it at once, and the end of its input; and the test helper that drives it.
class HeadlessClientTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;
    FakeStunServer stun;
    QTemporaryDir profiles;

    // Runs the client with commands as arguments until it ends by itself.
    struct Run
    {
        int status = -1;
        QStringList output;
        QString errors;
    };
    Run run(const QString& profile, const QString& serviceUrl, const QStringList& commands)
    {
        QProcess process;
        process.setProgram(QStringLiteral(TARVANE_BINARY_DIR "/tests/tarvane-headless"));
        process.setArguments(
            QStringList{"--profile", profiles.filePath(profile), "--service", serviceUrl} + commands);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        Run result;
        // The service runs in this process: keep its event loop going meanwhile.
        const auto ended = [&process] { return process.state() == QProcess::NotRunning; };
        if (QTest::qWaitFor(ended, 120000) && process.exitStatus() == QProcess::NormalExit)
            result.status = process.exitCode();
        else
            process.kill();
        process.waitForFinished(5000);
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                result.output.append(QString::fromUtf8(line));
        }
        result.errors = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(profiles.isValid());
        QVERIFY(service.listen());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
        service.accounts().addAccount("erin", "erin@example.org", "secret-e");
    }

    // A failure is said on one line and ends the client with status 1; the
    // commands after it do not run.
    void failureEndsTheClient_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong password")
            << true << QStringList{"signin erin@example.org wrong"} << "error Invalid credentials";
        QTest::newRow("offline") << false << QStringList{"signin erin@example.org secret-e"}
                                 << "error You are offline";
        QTest::newRow("unknown command") << true << QStringList{"dance"} << "error unknown command: dance";
        QTest::newRow("missing argument") << true << QStringList{"signin erin@example.org"}
                                          << "error unknown command: signin erin@example.org";
        QTest::newRow("a name with spaces, unquoted")
            << true << QStringList{"signup Jonas Berg jonas@example.org pw"}
            << "error unknown command: signup Jonas Berg jonas@example.org pw";
        QTest::newRow("a quote left open")
            << true << QStringList{"signup \"Jonas Berg jonas@example.org pw"}
            << "error a quote left open in: signup \"Jonas Berg jonas@example.org pw";
        QTest::newRow("queue of no contact")
            << true << QStringList{"signin erin@example.org secret-e", "queue u999"}
            << "error not a contact: u999";
        QTest::newRow("signup taken") << true << QStringList{"signup Erin erin@example.org other"}
                                      << "error Please review all form fields";
        QTest::newRow("contact not registered")
            << true << QStringList{"signin erin@example.org secret-e", "invite-contact nobody@example.org"}
            << "error The user you invited is not registered, but we have sent them an email.";
    }

    void failureEndsTheClient()
    {
        QFETCH(bool, online);
        QFETCH(QStringList, commands);
        QFETCH(QString, error);
        const QString url = online ? service.url() : QStringLiteral("http://127.0.0.1:9");
        const Run result = run(QTest::currentDataTag(), url, commands + QStringList{"sleep 1", "quit"});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.output.filter(QRegularExpression("^error ")), QStringList{error});
        QCOMPARE(result.output.last(), error);
    }

    // A new user makes two accounts, makes them contacts and queues one from
    // the other, all from the client's commands.
    void accountsAndContactsFromCommands()
    {
        // A name with spaces, a quote and a backslash, quoted.
        const Run frank = run("frank", service.url(),
            {"signup \"Frank \\\"Lind\\\" \\\\ Sons\" frank@example.org secret-f",
                "signin frank@example.org secret-f", "quit"});
        QCOMPARE(result(frank), 0);
        QVERIFY(frank.output.contains("info Check your email"));
        QCOMPARE(
            service.accounts().account("frank@example.org").name, QStringLiteral("Frank \"Lind\" \\ Sons"));
        const QString frankId = service.accounts().account("frank@example.org").id;
        QVERIFY(!frankId.isEmpty());
        // One sign-in, said once (the profile fetched after it is no second one).
        QCOMPARE(frank.output.count("signed-in " + frankId), 1);
        // Signing up does not sign in.
        QVERIFY(frank.output.indexOf("info Check your email") < frank.output.indexOf("signed-in " + frankId));

        const Run grace = run("grace", service.url(),
            {"signup Grace grace@example.org secret-g", "signin grace@example.org secret-g",
                "invite-contact frank@example.org", "quit"});
        QCOMPARE(result(grace), 0);
        QVERIFY(grace.output.contains("contact-request Your invitation was successfully sent."));
        const QString graceId = service.accounts().account("grace@example.org").id;

        const Run accepted = run("frank", service.url(),
            {"signin frank@example.org secret-f", "accept-contact", "queue " + graceId, "quit"});
        QCOMPARE(result(accepted), 0);
        QVERIFY(accepted.output.contains("contact " + graceId));
        QVERIFY(accepted.output.filter(QRegularExpression("^error ")).isEmpty());
    }

    // --help shows the options, the quoting rule and every command.
    void helpListsTheCommands()
    {
        const Run help = run("help", service.url(), {"--help"});
        QCOMPARE(result(help), 0);
        const QString text = help.output.join('\n');
        QVERIFY2(help.output.value(0).startsWith("usage: tarvane-headless --profile DIR"), qPrintable(text));
        for (const char* expected : {"Quoting:", "(\"Jonas Berg\")", "signup NAME EMAIL PASSWORD",
                 "accept-next", "test-ports", "delete-recording NAME", "quit"})
            QVERIFY2(text.contains(QLatin1String(expected)), expected);
    }

    // Without a driving process the client does not stay behind: the end of its
    // input ends it once the commands read so far have run.
    void endOfInputEndsTheClient()
    {
        HeadlessProcess client(profiles.filePath("input"), service.url());
        client.command("signin erin@example.org secret-e");
        client.process.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(client.process.state(), QProcess::NotRunning, 60000);
        QVERIFY(client.has("online"));
        QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process.exitCode(), 0);
    }

    // What a failed test shows of a client: it is ended, and only the last
    // lines of each channel are kept.
    void endingKillsTheClientAndTrimsItsOutput()
    {
        HeadlessProcess client(profiles.filePath("trim"), service.url());
        const int commands = 3 * HeadlessProcess::shownLines;
        for (int i = 0; i < commands; ++i)
            client.command(QStringLiteral("signup Name%1 name%1@example.org secret").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(client.lines("info").size(), commands, 60000);
        QVERIFY(client.process.state() == QProcess::Running);

        const QString summary = client.end();
        QCOMPARE(client.process.state(), QProcess::NotRunning);
        const QStringList shown = summary.split('\n').filter(QRegularExpression("^  info "));
        QCOMPARE(shown.size(), HeadlessProcess::shownLines);
        QCOMPARE(shown.last().trimmed(), client.output.last());
        QVERIFY2(summary.split('\n').size() <= 2 * HeadlessProcess::shownLines + 2, qPrintable(summary));
    }

    // Without a display the client runs on the offscreen platform; a clean end
    // there is status 0 in the sanitized build too, with no sanitizer report.
    void cleanEndWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("quit at once") << QStringList{"quit"};
        QTest::newRow("signed in") << QStringList{"signin erin@example.org secret-e", "quit"};
    }

    void cleanEndWithoutADisplay()
    {
        QFETCH(QStringList, commands);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(TARVANE_BINARY_DIR "/tests/tarvane-headless"));
        process.setArguments(QStringList{"--profile", profiles.filePath(QStringLiteral("no-display")),
                                 "--service", service.url()}
            + commands);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        // The service runs in this process: keep its event loop going meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 120000);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(
            !errors.contains(QLatin1String("Sanitizer")) && !errors.contains(QLatin1String("runtime error")),
            qPrintable(errors.right(4000)));
        QCOMPARE(process.exitCode(), 0);
    }

private:
    // The status, with the output when it is not 0.
    static int result(const Run& run)
    {
        if (run.status != 0)
            qInfo("%s\n%s", qPrintable(run.output.join('\n')), qPrintable(run.errors.right(2000)));
        return run.status;
    }
};

QTEST_MAIN(HeadlessClientTest)
#include "HeadlessClientTest.moc"
