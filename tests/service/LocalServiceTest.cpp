/*
 * Runs the service program as a child process and exercises it with the client's own manager
 * classes inside the test process. Setup picks a port, starts the service and publishes its
 * printed URL through the environment, which the managers built afterwards use. The tests then
 * cover sign-up and sign-in, the port test, contacts between two accounts, the STUN server and
 * refused port arguments. Requests are asynchronous, so spies are set up before the actions whose
 * signals they wait for.
 */
#include "service/Contact.h"
#include "service/ContactManager.h"
#include "service/NetworkManager.h"
#include "service/NotificationsManager.h"
#include "service/ServerClient.h"
#include "service/User.h"
#include "service/UserManager.h"
#include "session/StunMessage.h"

#include <QNetworkDatagram>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

// The standalone local service, started as the run script starts it, with the
// client signing up and in against it.
class LocalServiceTest : public QObject
{
    Q_OBJECT

private:
    QProcess service;

    static QString program() { return QStringLiteral(TARVANE_BINARY_DIR "/tests/tarvane-localservice"); }

    // Waits in slices of 100 ms until a whole line is buffered, the deadline passes or the process
    // stops running. A process that dies early thus ends the wait, and the result is then whatever
    // it printed, possibly an empty string.
    static QString firstLine(QProcess& process)
    {
        QDeadlineTimer deadline(60000); // a sanitized start on a busy machine
        while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
            process.waitForReadyRead(100);
        return QString::fromUtf8(process.readLine()).trimmed();
    }

    // Asks the process to end and forces it after five seconds; the last wait lets the kill take
    // effect before the QProcess goes away.
    static void stop(QProcess& process)
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Lets QSignalSpy record the User* argument of userChanged.
        qRegisterMetaType<User*>();
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));

        // A free port, handed over as the run script may.
        QTcpServer probe;
        // Without a port argument the system picks a free one; the probe must be closed again
        // before the service can bind it.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();

        // Error output goes straight to the test's own, so the captured output holds just what the
        // service prints on standard output and firstLine() can read the URL from it.
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(program(), {QStringLiteral("--port"), QString::number(port)});
        QVERIFY(service.waitForStarted(60000));
        const QString url = firstLine(service);
        QCOMPARE(url, QStringLiteral("http://127.0.0.1:%1").arg(port));
        // The managers take the service address from here, so this comes before the tests build
        // them.
        qputenv("TARVANE_SERVICE_URL", url.toUtf8());
    }

    void cleanupTestCase() { stop(service); }

    void signUpThenSignIn()
    {
        UserManager manager;
        QSignalSpy infos(&manager, &UserManager::info);
        manager.signup(QStringLiteral("Newcomer"), QStringLiteral("new@example.org"), QStringLiteral("pw-1"));
        QVERIFY(infos.wait(10000));
        QCOMPARE(infos.first().first().toString(), QStringLiteral("Check your email"));

        // A wrong password is reported through error() and leaves the account usable: the next
        // sign-in with the right one succeeds.
        QSignalSpy errors(&manager, &UserManager::error);
        manager.signin(QStringLiteral("new@example.org"), QStringLiteral("wrong"));
        QVERIFY(errors.wait(10000));
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Invalid credentials"));

        QSignalSpy changed(&manager, &UserManager::userChanged);
        manager.signin(QStringLiteral("new@example.org"), QStringLiteral("pw-1"));
        QVERIFY(changed.wait(10000));
        QVERIFY(manager.user());
        QCOMPARE(manager.user()->name(), QStringLiteral("Newcomer"));

        // A restart of the client is signed in by the stored token alone.
        UserManager restarted;
        QSignalSpy restored(&restarted, &UserManager::userChanged);
        restarted.start();
        QVERIFY(restored.wait(10000));
        QCOMPARE(restarted.user()->email(), QStringLiteral("new@example.org"));

        // Its event channel takes the signed-in user's connection.
        NetworkManager network;
        QSignalSpy greeted(&network, &NetworkManager::connected);
        network.setUser(restarted.user());
        QVERIFY(greeted.wait(10000));
        QVERIFY(network.isOnline());
    }

    // The port test answers a signed-in client on its three endpoints, and
    // only on loopback.
    void portTestAnswers()
    {
        UserManager manager;
        QSignalSpy infos(&manager, &UserManager::info);
        manager.signup(QStringLiteral("Porter"), QStringLiteral("ports@example.org"), QStringLiteral("pw-2"));
        QVERIFY(infos.wait(10000));
        QSignalSpy changed(&manager, &UserManager::userChanged);
        manager.signin(QStringLiteral("ports@example.org"), QStringLiteral("pw-2"));
        QVERIFY(changed.wait(10000));

        // Bound to port 0, so the system assigns three distinct ports, which the request then
        // names.
        std::unique_ptr<QUdpSocket> endpoints[3];
        for (auto& endpoint : endpoints) {
            endpoint = std::make_unique<QUdpSocket>();
            QVERIFY(endpoint->bind(QHostAddress(QHostAddress::LocalHost), 0));
        }
        // Sends one port test request and returns its HTTP status, or 0 if no answer came within
        // ten seconds, since the attribute is then unset. The reply is freed by deleteLater(),
        // after its status has been read.
        auto post = [&](const QString& address) {
            QNetworkReply* reply
                = ServerClient::instance()->request(ServerClient::Post, QStringLiteral("/client/test_ports"),
                    QJsonObject{{"public_address", address}, {"public_port", endpoints[0]->localPort()},
                        {"public_video_port", endpoints[1]->localPort()},
                        {"public_control_port", endpoints[2]->localPort()}},
                    true);
            QSignalSpy finished(reply, &QNetworkReply::finished);
            finished.wait(10000);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->deleteLater();
            return status;
        };

        // An address outside loopback is refused even though the ports are real.
        QCOMPARE(post(QStringLiteral("203.0.113.9")), 400);
        QCOMPARE(post(QStringLiteral("127.0.0.1")), 200);
        for (auto& endpoint : endpoints) {
            // The datagrams travel apart from the HTTP answer and may come later, so their arrival
            // is polled. Each socket gets one OK and has nothing queued behind it.
            QTRY_VERIFY(endpoint->hasPendingDatagrams());
            QCOMPARE(endpoint->receiveDatagram().data(), QByteArray("OK"));
            QVERIFY(!endpoint->hasPendingDatagrams());
        }
    }

    // Two accounts on the local service: an invitation, its notification,
    // the acceptance and each side's contact list.
    void twoAccountsBecomeContacts()
    {
        UserManager ann;
        ContactManager annContacts;
        NotificationsManager annNotifications;
        // Signing in drives the other managers: userChanged hands them the new user.
        connect(&ann, &UserManager::userChanged, &annContacts, &ContactManager::setUser);
        connect(&ann, &UserManager::userChanged, &annNotifications, &NotificationsManager::setUser);
        // Only the test's own fetches: the token is process-wide and changes hands below.
        annContacts.setActiveSession(true);
        annNotifications.setActiveSession(true);

        QSignalSpy infos(&ann, &UserManager::info);
        ann.signup(QStringLiteral("Ann"), QStringLiteral("ann@example.org"), QStringLiteral("pw-a"));
        QVERIFY(infos.wait(10000));
        QSignalSpy annChanged(&ann, &UserManager::userChanged);
        ann.signin(QStringLiteral("ann@example.org"), QStringLiteral("pw-a"));
        QVERIFY(annChanged.wait(10000));

        QSignalSpy results(&annContacts, &ContactManager::contactRequestResult);
        // Ben has no account yet, so the service answers with the mail text; the same request
        // after his sign-up gives the other answer.
        annContacts.sendContactRequest(QStringLiteral("ben@example.org"));
        QVERIFY(results.wait(10000));
        QCOMPARE(results.last().first().toString(),
            QStringLiteral("The user you invited is not registered, but we have sent them an email."));

        UserManager ben;
        QSignalSpy benInfos(&ben, &UserManager::info);
        ben.signup(QStringLiteral("Ben"), QStringLiteral("ben@example.org"), QStringLiteral("pw-b"));
        QVERIFY(benInfos.wait(10000));
        annContacts.sendContactRequest(QStringLiteral("ben@example.org"));
        QVERIFY(results.wait(10000));
        QCOMPARE(results.last().first().toString(), QStringLiteral("Your invitation was successfully sent."));

        ContactManager benContacts;
        NotificationsManager benNotifications;
        connect(&ben, &UserManager::userChanged, &benContacts, &ContactManager::setUser);
        connect(&ben, &UserManager::userChanged, &benNotifications, &NotificationsManager::setUser);
        benContacts.setActiveSession(true);
        benNotifications.setActiveSession(true);
        QSignalSpy benChanged(&ben, &UserManager::userChanged);
        // From here on requests carry Ben's token, although the ann object still holds her user
        // and id.
        ben.signin(QStringLiteral("ben@example.org"), QStringLiteral("pw-b"));
        QVERIFY(benChanged.wait(10000));

        QSignalSpy benListed(&benNotifications, &NotificationsManager::notificationsChanged);
        benNotifications.fetchNotifications();
        QVERIFY(benListed.wait(10000));
        QCOMPARE(benNotifications.badge(), 1);
        const QJsonObject received = benNotifications.notifications().first().toObject();
        QCOMPARE(received.value("type").toString(), QStringLiteral("invite:received"));
        QCOMPARE(received.value("status").toString(), QStringLiteral("pending"));
        QVERIFY(QDateTime::fromString(received.value("created_at").toString(), Qt::ISODateWithMs).isValid());
        // The invitation is nested in the notification, and its own id, not the notification's, is
        // what accepting takes.
        const QJsonObject invite = received.value("invite").toObject();
        QCOMPARE(invite.value("from").toObject().value("name").toString(), QStringLiteral("Ann"));
        QCOMPARE(invite.value("to").toObject().value("name").toString(), QStringLiteral("Ben"));

        QSignalSpy benContactsChanged(&benContacts, &ContactManager::contactsChanged);
        benContacts.acceptContactRequest(invite.value("id").toString());
        QVERIFY(benContactsChanged.wait(10000));
        Contact* annForBen = benContacts.contactForUserId(ann.user()->id());
        QVERIFY(annForBen);
        QCOMPARE(annForBen->name(), QStringLiteral("Ann"));
        QCOMPARE(annForBen->presence(), QStringLiteral("offline"));

        // Back to Ann: Ben is her contact, and she is told that he accepted.
        QSignalSpy annContactsChanged(&annContacts, &ContactManager::contactsChanged);
        // Signing in again puts Ann's token back in place and, through the connected setUser,
        // refreshes her contact list with no fetch call here.
        ann.signin(QStringLiteral("ann@example.org"), QStringLiteral("pw-a"));
        QVERIFY(annContactsChanged.wait(10000));
        QVERIFY(annContacts.contactForUserId(ben.user()->id()));
        QSignalSpy annListed(&annNotifications, &NotificationsManager::notificationsChanged);
        annNotifications.fetchNotifications();
        QVERIFY(annListed.wait(10000));
        QCOMPARE(annNotifications.notifications().last().toObject().value("type").toString(),
            QStringLiteral("invite:accepted"));

        // Ben is online while his event channel is connected.
        Contact* benForAnn = annContacts.contactForUserId(ben.user()->id());
        // The same Contact pointer is read again after the refetches below, so a refetch has to
        // update the object in place rather than replace it.
        QCOMPARE(benForAnn->presence(), QStringLiteral("offline"));
        QSignalSpy presence(&annContacts, &ContactManager::contactPresenceChanged);
        // The service sees the channel open (with its first message) and close
        // on its own time: fetch until Ann's list shows the change.
        const auto presenceChanges = [&] {
            // Dropping earlier signals first makes sure the change is a new one. Up to ten fetches
            // follow, each waiting at most a second, and the loop stops at the first change.
            presence.clear();
            for (int attempt = 0; attempt < 10 && presence.isEmpty(); ++attempt) {
                annContacts.fetchContacts();
                presence.wait(1000);
            }
            return !presence.isEmpty();
        };
        {
            NetworkManager channel;
            QSignalSpy connected(&channel, &NetworkManager::connected);
            channel.setUser(ben.user());
            // Opened with Ben's own id and token, because the process-wide token is Ann's at this
            // point.
            channel.open(ben.user()->id(), ben.user()->token());
            QVERIFY(connected.wait(10000));
            QVERIFY(presenceChanges());
            QCOMPARE(benForAnn->presence(), QStringLiteral("online"));
        }
        // The end of the block destroyed the manager and with it Ben's channel.
        QVERIFY(presenceChanges());
        QCOMPARE(benForAnn->presence(), QStringLiteral("offline"));
    }

    // Its STUN server is named by an IPv4 literal and reflects a binding request.
    void stunServerAnswers()
    {
        NetworkManager network;
        network.fetchStunServerAndClientCapabilities();
        // The port stays 0 until the answer has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(network.stunPort() != 0, 10000);
        const QHostAddress host(network.stunHost());
        // QHostAddress parses literals and does no lookup, so a host name would leave the address
        // null and fail here.
        QCOMPARE(host.protocol(), QAbstractSocket::IPv4Protocol);
        QVERIFY(host.isLoopback());

        const QByteArray id = StunMessage::newTransactionId();
        QUdpSocket socket;
        QVERIFY(socket.bind(QHostAddress(QHostAddress::LocalHost), 0));
        socket.writeDatagram(StunMessage::bindingRequestFor(id), host, quint16(network.stunPort()));
        QTRY_VERIFY_WITH_TIMEOUT(socket.hasPendingDatagrams(), 5000);
        const StunMessage::Response answer = StunMessage::parse(socket.receiveDatagram().data(), id);
        QVERIFY(answer.valid);
        QCOMPARE(answer.type, StunMessage::bindingResponse);
        // No address translation lies between two loopback sockets, so the port the server saw is
        // the socket's own.
        QCOMPARE(answer.port, socket.localPort());
    }

    void badPortIsRefused_data()
    {
        QTest::addColumn<QString>("port");
        // One value is not a number, the other exceeds 65535, the largest UDP or TCP port.
        QTest::newRow("text") << "abc";
        QTest::newRow("too large") << "70000";
    }

    void badPortIsRefused()
    {
        QFETCH(QString, port);
        QProcess bad;
        bad.start(program(), {QStringLiteral("--port"), port});
        QVERIFY(bad.waitForFinished(60000));
        QCOMPARE(bad.exitCode(), 2);
        // Nothing on standard output, so a caller reading the first line cannot take a message for
        // the URL.
        QVERIFY(bad.readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(LocalServiceTest)
#include "LocalServiceTest.moc"
