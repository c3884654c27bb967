#include "service/NetworkManager.h"
#include "service/ServerClient.h"
#include "service/User.h"
#include "service/UserManager.h"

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

    static QString firstLine(QProcess& process)
    {
        QDeadlineTimer deadline(15000);
        while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
            process.waitForReadyRead(100);
        return QString::fromUtf8(process.readLine()).trimmed();
    }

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
        qRegisterMetaType<User*>();
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));

        // A free port, handed over as the run script may.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();

        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(program(), {QStringLiteral("--port"), QString::number(port)});
        QVERIFY(service.waitForStarted(10000));
        const QString url = firstLine(service);
        QCOMPARE(url, QStringLiteral("http://127.0.0.1:%1").arg(port));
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

        std::unique_ptr<QUdpSocket> endpoints[3];
        for (auto& endpoint : endpoints) {
            endpoint = std::make_unique<QUdpSocket>();
            QVERIFY(endpoint->bind(QHostAddress(QHostAddress::LocalHost), 0));
        }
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

        QCOMPARE(post(QStringLiteral("203.0.113.9")), 400);
        QCOMPARE(post(QStringLiteral("127.0.0.1")), 200);
        for (auto& endpoint : endpoints) {
            QTRY_VERIFY(endpoint->hasPendingDatagrams());
            QCOMPARE(endpoint->receiveDatagram().data(), QByteArray("OK"));
            QVERIFY(!endpoint->hasPendingDatagrams());
        }
    }

    void badPortIsRefused_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("text") << "abc";
        QTest::newRow("too large") << "70000";
    }

    void badPortIsRefused()
    {
        QFETCH(QString, port);
        QProcess bad;
        bad.start(program(), {QStringLiteral("--port"), port});
        QVERIFY(bad.waitForFinished(10000));
        QCOMPARE(bad.exitCode(), 2);
        QVERIFY(bad.readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(LocalServiceTest)
#include "LocalServiceTest.moc"
