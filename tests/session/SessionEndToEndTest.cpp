#include "support/FakeStunServer.h"
#include "support/fakeservice/FakeService.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// One headless client process, scripted through its standard input.
class HeadlessProcess
{
public:
    HeadlessProcess(const QString& profile, const QString& service)
    {
        process.setProgram(QStringLiteral(TARVANE_BINARY_DIR "/tests/tarvane-headless"));
        process.setArguments({"--profile", profile, "--service", service, "--stdin"});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                output.append(QString::fromUtf8(process.readLine()).trimmed());
        });
        process.start();
    }

    ~HeadlessProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    void command(const QString& line) { process.write((line + QLatin1Char('\n')).toUtf8()); }

    bool has(const QString& line) const { return output.contains(line); }

    // The words after prefix on every line that starts with it.
    QList<QStringList> lines(const QString& prefix) const
    {
        QList<QStringList> found;
        for (const QString& line : output) {
            if (line.startsWith(prefix + QLatin1Char(' ')))
                found.append(line.mid(prefix.size() + 1).split(QLatin1Char(' ')));
        }
        return found;
    }

    QProcess process;
    QStringList output;
};

} // namespace

// Two headless clients meet through the fake service and the fake STUN server
// on this machine: invitation, binding, join, ping and pong, departure, metrics.
class SessionEndToEndTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;
    FakeStunServer stun;

    // The "join_session" payload that user sent.
    QJsonObject joinOf(const QString& userId)
    {
        for (const QJsonObject& message : service.events().actions("join_session")) {
            const auto* account = service.accounts().accountForToken(message.value("token").toString());
            if (account && account->id == userId)
                return message.value("payload").toObject();
        }
        return QJsonObject();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.listen());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
    }

    void twoClientsMeet()
    {
        const QString aliceId = service.accounts().addAccount("alice", "alice@example.org", "secret-a");
        const QString bobId = service.accounts().addAccount("bob", "bob@example.org", "secret-b");
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());

        HeadlessProcess bob(profiles.filePath("bob"), service.url());
        bob.command("signin bob@example.org secret-b");
        bob.command("accept-next");
        QTRY_VERIFY_WITH_TIMEOUT(bob.has("online"), 20000);

        HeadlessProcess alice(profiles.filePath("alice"), service.url());
        alice.command("signin alice@example.org secret-a");
        alice.command("queue " + bobId);
        alice.command("create Jam");
        QTRY_VERIFY_WITH_TIMEOUT(alice.has("online"), 20000);

        // Each sees the other, reached at the endpoints the other announced:
        // the same public address, so the local ones.
        QTRY_VERIFY_WITH_TIMEOUT(!alice.lines("joined").isEmpty() && !bob.lines("joined").isEmpty(), 20000);
        QVERIFY(alice.has("calling true"));
        QVERIFY(alice.has("calling false"));
        const QJsonObject aliceJoin = joinOf(aliceId);
        const QJsonObject bobJoin = joinOf(bobId);
        const auto endpoint = [](const QJsonObject& join) {
            return QStringList{join.value("local_address").toString(),
                QString::number(join.value("local_port").toInt()),
                QString::number(join.value("local_video_port").toInt()),
                QString::number(join.value("local_control_port").toInt())};
        };
        QCOMPARE(alice.lines("joined").first(), QStringList{bobId} + endpoint(bobJoin));
        QCOMPARE(bob.lines("joined").first(), QStringList{aliceId} + endpoint(aliceJoin));
        QCOMPARE(aliceJoin.value("public_address").toString(), QStringLiteral("127.0.0.1"));

        // Pings and pongs give each side a latency, small on loopback.
        QTRY_VERIFY_WITH_TIMEOUT(!alice.lines("latency").isEmpty() && !bob.lines("latency").isEmpty(), 20000);
        for (const HeadlessProcess* side : {&alice, &bob}) {
            const QStringList last = side->lines("latency").last();
            QVERIFY2(last.value(1).toInt() < 50, qPrintable(last.join(' ')));
            QVERIFY(last.value(1).toInt() >= 0);
        }

        // Alice leaves: Bob sees her go, reports his metrics and leaves too.
        alice.command("leave");
        QTRY_VERIFY_WITH_TIMEOUT(bob.lines("left").contains(QStringList{aliceId}), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(bob.has("active false"), 20000);
        QList<QJsonObject> fromBob;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                fromBob.clear();
                for (const QJsonObject& report : service.sessions().metrics()) {
                    if (report.value("from").toString() == bobId)
                        fromBob.append(report);
                }
                return !fromBob.isEmpty();
            }(),
            20000);
        QCOMPARE(fromBob.size(), 1);
        QCOMPARE(fromBob.first().value("user_to").toString(), aliceId);
        QCOMPARE(fromBob.first().value("session_id"), aliceJoin.value("session_id"));
        QVERIFY(fromBob.first().value("audio_packets_sent").isDouble());

        for (HeadlessProcess* side : {&alice, &bob}) {
            side->command("quit");
            // The service runs in this process: keep its event loop going meanwhile.
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, 20000);
            QCOMPARE(side->process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(side->process.exitCode(), 0);
        }
    }
};

QTEST_MAIN(SessionEndToEndTest)
#include "SessionEndToEndTest.moc"
