/*
 * Runs the client's port test against fake STUN and HTTP services on the local machine. The fakes
 * live for the whole run, while init() builds a new NetworkManager and SocketManager for each test
 * or data row and cleanup() destroys them. Most tests start a run, wait for its POST, and then let
 * the fake service answer, send datagrams themselves, or take the sockets away. The signals, the
 * elapsed time and the datagrams left unread in the sockets show how the run ended.
 */
#include "app/Controller.h"
#include "app/Logger.h"
#include "app/SettingsManager.h"
#include "service/NetworkManager.h"
#include "service/ServerClient.h"
#include "session/DatagramSocket.h"
#include "session/SocketManager.h"
#include "support/FakeInternetGateway.h"
#include "support/FakeStunServer.h"
#include "support/fakeservice/FakeService.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

// The port test of NetworkManager: a binding request of the socket manager,
// POST "/client/test_ports", and one "OK" expected back on each socket.
class TestPortsTest : public QObject
{
    Q_OBJECT

private:
    // Short, because many tests sit the time-out through. Those proving that nothing more happens
    // wait 200 ms beyond it, 1000 ms in all.
    static constexpr int timeoutMs = 800;

    FakeService service;
    FakeStunServer stun;
    // The network manager gets a raw pointer to the socket manager, so it must be destroyed first;
    // cleanup() does that explicitly.
    std::unique_ptr<NetworkManager> network;
    std::unique_ptr<SocketManager> sockets;

    QList<FakeRequest> posts() { return service.http().requests("POST", "/client/test_ports"); }

    // Starts a test and waits until its request reached the service.
    void startAndWaitForPost()
    {
        // Counting from the current number lets this work when requests are already recorded. A
        // failed check in here only leaves this helper, so callers must look at
        // QTest::currentTestFailed() before going on.
        const int before = posts().size();
        network->startTestPorts();
        QVERIFY(network->testPortsRunning());
        QTRY_COMPARE_WITH_TIMEOUT(posts().size(), before + 1, 5000);
    }

    // Sends payload from outside to the public port of one of the sockets.
    void sendTo(int socket, const QByteArray& payload)
    {
        // The index is the one used in the "targets" column: 0 audio, 1 video, 2 control. The
        // ports are known only after a successful binding, so call this once the POST has arrived.
        const int ports[]
            = {sockets->publicAudioPort(), sockets->publicVideoPort(), sockets->publicControlPort()};
        QUdpSocket sender;
        QCOMPARE(
            sender.writeDatagram(payload, QHostAddress(sockets->publicAddress()), quint16(ports[socket])),
            qint64(payload.size()));
    }

    bool audioHasDatagram()
    {
        // The lock is held until the return value is computed, so the socket cannot be exchanged
        // under this mutex between the null check and the read. A missing socket counts as having
        // no datagram.
        QMutexLocker locker(sockets->audioSocketMutex());
        return sockets->audioSocket() && sockets->audioSocket()->hasPendingDatagrams();
    }

    // After the test let go: "OK" on every socket stays unread and no result comes.
    void expectSocketsLeftAlone(const QSignalSpy& finished)
    {
        // Three "OK" datagrams would complete a run that was still listening, so silence
        // afterwards shows that it has ended.
        for (int socket = 0; socket < 3; ++socket)
            sendTo(socket, "OK");
        QTest::qWait(timeoutMs + 200);
        QVERIFY(finished.isEmpty());
        QVERIFY(audioHasDatagram());
        QVERIFY(sockets->controlSocket()->hasPendingDatagrams());
    }

private Q_SLOTS:
    void initTestCase()
    {
        Logger::instance();
        QVERIFY(service.listen());
        // The service must be listening before its URL is known, and the variable must be set
        // before anything asks for an endpoint, because the endpoints are fixed at first use.
        qputenv("TARVANE_SERVICE_URL", service.url().toUtf8());
        service.accounts().addAccount(
            QStringLiteral("Ana"), QStringLiteral("ana@example.org"), QStringLiteral("secret"));
        ServerClient::instance()->setToken(service.accounts().issueToken(QStringLiteral("ana@example.org")));
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
        SettingsManager().setPortForwardAuto(true);
    }

    void init()
    {
        // The fakes are shared by all tests, so their recorded requests and behaviour are reset
        // here; a test may change them without restoring them.
        service.http().clearRequests();
        service.testPorts().setBehaviour(FakeTestPorts::AnswerOk);
        service.testPorts().clearSent();
        stun.setBehaviour(FakeStunServer::Reflect);
        network = std::make_unique<NetworkManager>();
        network->setTestPortsTimeout(timeoutMs);
        network->fetchStunServerAndClientCapabilities();
        // The reply arrives through the event loop. Starting a run before the STUN address is
        // known would make its binding fail.
        QTRY_COMPARE(network->stunPort(), qint32(stun.port()));
        sockets = std::make_unique<SocketManager>();
        sockets->setUpnpDiscover(&FakeInternetGateway::noGateway);
        sockets->setStunServer(QStringLiteral("127.0.0.1"), stun.port());
        network->setSocketManager(sockets.get());
    }

    void cleanup()
    {
        network.reset();
        sockets.reset();
        // Objects released with deleteLater() would otherwise linger until an event loop next
        // handles them, possibly in the middle of the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void serviceAnswers_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("byTimeout");

        QTest::newRow("three OK") << int(FakeTestPorts::AnswerOk) << true << false;
        // A wrong datagram does not end the run; it goes on waiting until the time-out. A failed
        // HTTP request, in the last row, ends it at once.
        QTest::newRow("wrong text") << int(FakeTestPorts::WrongText) << false << true;
        QTest::newRow("no datagram") << int(FakeTestPorts::Silent) << false << true;
        QTest::newRow("status 500") << int(FakeTestPorts::ServerError) << false << false;
    }

    void serviceAnswers()
    {
        QFETCH(int, behaviour);
        QFETCH(bool, success);
        QFETCH(bool, byTimeout);
        service.testPorts().setBehaviour(static_cast<FakeTestPorts::Behaviour>(behaviour));
        QSignalSpy finished(network.get(), &NetworkManager::testPortsFinished);
        QSignalSpy running(network.get(), &NetworkManager::testPortsRunningChanged);

        QElapsedTimer clock;
        // The clock starts before the binding, so a run ended by the time-out measures at least
        // 800 ms, while the other rows must finish binding, request and answer in less.
        clock.start();
        startAndWaitForPost();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        const qint64 elapsed = clock.elapsed();
        if (byTimeout)
            QVERIFY2(elapsed >= timeoutMs, qPrintable(QString::number(elapsed)));
        else
            QVERIFY2(elapsed < timeoutMs, qPrintable(QString::number(elapsed)));
        QCOMPARE(finished.first().first().toBool(), success);
        QVERIFY(!network->testPortsRunning());
        // Exactly two changes are expected, true at the start and false at the end, whatever the
        // outcome.
        QCOMPARE(running.size(), 2);
        QCOMPARE(running.at(0).first().toBool(), true);
        QCOMPARE(running.at(1).first().toBool(), false);

        // The endpoints of the binding went to the service, with the token.
        const FakeRequest post = posts().first();
        QCOMPARE(post.bearerToken(), ServerClient::instance()->token());
        // The whole object is compared, so an extra or missing field fails too. The audio ports go
        // under the plain names "local_port" and "public_port".
        QCOMPARE(post.json(),
            (QJsonObject{{"version", Controller::version()}, {"local_address", sockets->localAddress()},
                {"local_port", sockets->localAudioPort()}, {"local_video_port", sockets->localVideoPort()},
                {"local_control_port", sockets->localControlPort()},
                {"public_address", sockets->publicAddress()}, {"public_port", sockets->publicAudioPort()},
                {"public_video_port", sockets->publicVideoPort()},
                {"public_control_port", sockets->publicControlPort()}}));
        if (behaviour == FakeTestPorts::AnswerOk) {
            QList<quint16> ports;
            for (const FakeTestPorts::Datagram& datagram : service.testPorts().sent())
                ports.append(datagram.port);
            // The order matters as well: the fake service sends to audio, then video, then
            // control.
            QCOMPARE(ports,
                (QList<quint16>{quint16(sockets->publicAudioPort()), quint16(sockets->publicVideoPort()),
                    quint16(sockets->publicControlPort())}));
        }

        // Each test ends once: no late time-out or reply.
        QTest::qWait(timeoutMs + 200);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(running.size(), 2);
    }

    void datagrams_data()
    {
        QTest::addColumn<QList<int>>("targets"); // 0 audio, 1 video, 2 control
        QTest::addColumn<QList<QByteArray>>("payloads");
        QTest::addColumn<bool>("success");

        const QByteArray ok("OK");
        // Explicit lengths keep the zero bytes inside the data. The order 2, 0, 1 shows that the
        // sockets may be answered in any order.
        QTest::newRow("OK up to a zero byte")
            << QList<int>{2, 0, 1} << QList<QByteArray>{ok, QByteArray("OK\0junk", 7), QByteArray("OK\0", 3)}
            << true;
        QTest::newRow("one in lower case") << QList<int>{0, 1, 2} << QList<QByteArray>{ok, "ok", ok} << false;
        QTest::newRow("one empty") << QList<int>{0, 1, 2} << QList<QByteArray>{ok, ok, ""} << false;
        QTest::newRow("OK with more after it")
            << QList<int>{0, 1, 2} << QList<QByteArray>{ok, "OK!", ok} << false;
        // Four "OK" datagrams arrive but none on control. Each socket needs its own, so a plain
        // count must not pass.
        QTest::newRow("two on the audio socket")
            << QList<int>{0, 0, 1, 0} << QList<QByteArray>{ok, ok, ok, ok} << false;
        // Exactly three "OK" datagrams arrive, yet audio gets none, so the run still fails.
        QTest::newRow("two on the control socket")
            << QList<int>{2, 2, 1} << QList<QByteArray>{ok, ok, ok} << false;
        // A late second STUN answer still waits in each socket when its "OK" comes.
        const QByteArray stray = QByteArray::fromHex("0101000c2112a442") + QByteArray(20, 'x');
        // Each stray datagram is directly followed by the "OK" for the same socket, so the reader
        // has to go past it instead of stopping at the first datagram.
        QTest::newRow("a stray datagram waits before each OK")
            << QList<int>{0, 0, 1, 1, 2, 2} << QList<QByteArray>{stray, ok, stray, ok, stray, ok} << true;
    }

    void datagrams()
    {
        QFETCH(QList<int>, targets);
        QFETCH(QList<QByteArray>, payloads);
        QFETCH(bool, success);
        service.testPorts().setBehaviour(FakeTestPorts::Silent);
        QSignalSpy finished(network.get(), &NetworkManager::testPortsFinished);

        startAndWaitForPost();

        if (QTest::currentTestFailed())

            return;
        // Datagrams to one socket in a row wait there together.
        for (int i = 0; i < targets.size(); ++i) {
            sendTo(targets[i], payloads[i]);
            // The event loop runs only when the next target differs or the list ends. With targets
            // 0, 0, 1, 0 the first two are sent back to back, followed by a pause after each of
            // the others.
            if (i + 1 == targets.size() || targets[i + 1] != targets[i])
                QTest::qWait(30);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, timeoutMs + 2000);
        QCOMPARE(finished.first().first().toBool(), success);
        // A socket is read until its "OK": datagrams after it stay where they are.
        const auto leftAfterOk = [&](int socket) {
            // Works out from the row whether a datagram must remain. For audio in 0, 0, 1, 0 the
            // first "OK" sets read and the second then gives true. With a stray datagram before
            // the "OK", read is set only by the last one, which gives false.
            bool read = false;
            for (int i = 0; i < targets.size(); ++i) {
                if (targets[i] != socket)
                    continue;
                if (read)
                    return true;
                read = payloads[i] == "OK";
            }
            return false;
        };
        QCOMPARE(audioHasDatagram(), leftAfterOk(0));
        QCOMPARE(sockets->controlSocket()->hasPendingDatagrams(), leftAfterOk(2));
    }

    // The time-out is precise: a coarse timer may end the test up to 5 % early.
    // Measured from the binding's result, just before the client starts its
    // timer, so the time measured is never shorter than the timer's.
    void timeOutNeverComesEarly()
    {
        // Five percent of 2000 ms is 100 ms, far more than the 1 ms allowed below, so an early
        // coarse timer stands out clearly.
        const int longTimeoutMs = 2000;
        network->setTestPortsTimeout(longTimeoutMs);
        service.testPorts().setBehaviour(FakeTestPorts::Silent);
        QSignalSpy finished(network.get(), &NetworkManager::testPortsFinished);
        QElapsedTimer sinceBinding;
        connect(sockets.get(), &SocketManager::binded, this, [&sinceBinding] { sinceBinding.start(); });
        network->startTestPorts();
        QVERIFY(finished.wait(longTimeoutMs + 5000));
        // The lambda refers to a local variable, so it must not stay connected after this function
        // returns.
        disconnect(sockets.get(), &SocketManager::binded, this, nullptr);
        // Without a binding result the clock was never started, and its elapsed time would mean
        // nothing.
        QVERIFY(sinceBinding.isValid());
        QCOMPARE(finished.first().first().toBool(), false);
        // The one millisecond of slack covers elapsed() counting in whole milliseconds.
        QVERIFY2(
            sinceBinding.elapsed() >= longTimeoutMs - 1, qPrintable(QString::number(sinceBinding.elapsed())));
    }

    void failedBindingFailsAtOnce()
    {
        // Without a STUN server the binding request fails at once.
        service.clientInfo().setStun(QString(), 0);
        network->fetchStunServerAndClientCapabilities();
        // The client keeps the STUN address it fetched last, so the empty host must have arrived
        // before the run starts.
        QTRY_COMPARE(network->stunHost(), QString());
        // Puts the shared fake back for later tests. This client does not fetch again, so it still
        // has no STUN host.
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());

        QSignalSpy finished(network.get(), &NetworkManager::testPortsFinished);
        QSignalSpy running(network.get(), &NetworkManager::testPortsRunningChanged);
        network->startTestPorts();
        // wait() counts only signals emitted while it runs, so the failure has to come through the
        // event loop and not from inside startTestPorts().
        QVERIFY(finished.wait(3000));
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!network->testPortsRunning());
        QCOMPARE(running.size(), 2);
        QTest::qWait(timeoutMs + 200);
        QCOMPARE(finished.size(), 1);
        // The request carries the endpoints found by the binding, so a failed binding must not
        // send one.
        QVERIFY(posts().isEmpty());
    }

    void stopGivesNoResult()
    {
        service.testPorts().setBehaviour(FakeTestPorts::Silent);
        QSignalSpy finished(network.get(), &NetworkManager::testPortsFinished);
        startAndWaitForPost();
        if (QTest::currentTestFailed())
            return;
        // Stopping is neither success nor failure: running turns false at once, but no finished
        // signal may follow.
        network->stopTestPorts();
        QVERIFY(!network->testPortsRunning());
        expectSocketsLeftAlone(finished);
    }

    // A session's binding request while the test binds or waits: the test
    // lets go of the sockets at once and never takes the session's result.
    void sessionBindingStopsTheTest_data()
    {
        QTest::addColumn<bool>("waiting");
        QTest::newRow("while binding") << false;
        QTest::newRow("while waiting") << true;
    }

    void sessionBindingStopsTheTest()
    {
        QFETCH(bool, waiting);
        service.testPorts().setBehaviour(FakeTestPorts::Silent);
        QSignalSpy finished(network.get(), &NetworkManager::testPortsFinished);
        if (waiting) {
            startAndWaitForPost();
            if (QTest::currentTestFailed())
                return;
        } else {
            // A silent STUN server keeps the run in its binding phase. Three new requests, one for
            // each socket, show that it got there.
            stun.setBehaviour(FakeStunServer::Silent);
            const int stunRequests = stun.requests().size();
            network->startTestPorts();
            QTRY_COMPARE(stun.requests().size(), stunRequests + 3);
            // The session's own binding below needs answers again, or it would not succeed.
            stun.setBehaviour(FakeStunServer::Reflect);
        }
        // Zero while binding and one while waiting; the stopped run must not add a request even
        // when the session's binding succeeds.
        const int postsBefore = posts().size();

        QSignalSpy binded(sockets.get(), &SocketManager::binded);
        sockets->request(); // as the session manager does
        // Checked before the event loop runs again, so the run must already have ended inside
        // request().
        QVERIFY(!network->testPortsRunning());
        QVERIFY(binded.wait(5000));
        QCOMPARE(binded.first().first().toBool(), true);

        expectSocketsLeftAlone(finished);
        QCOMPARE(posts().size(), postsBefore);
    }

    void activeSessionStopsTheTest_data()
    {
        QTest::addColumn<bool>("writtenFalse");
        QTest::newRow("running") << false;
        QTest::newRow("testPortsRunning written false") << true;
    }

    void activeSessionStopsTheTest()
    {
        QFETCH(bool, writtenFalse);
        service.testPorts().setBehaviour(FakeTestPorts::Silent);
        QSignalSpy finished(network.get(), &NetworkManager::testPortsFinished);
        startAndWaitForPost();
        if (QTest::currentTestFailed())
            return;
        // Writing the property must not leave the run holding the sockets: both rows demand the
        // same result once the session is active.
        if (writtenFalse)
            network->setProperty("testPortsRunning", false); // as a page may
        network->setActiveSession(true);
        QVERIFY(!network->testPortsRunning());
        expectSocketsLeftAlone(finished);
    }

    // Started while a session has the sockets, the test fails at once and
    // leaves the sockets and the session's binding request alone.
    void refusedWhileTheSocketsAreInUse_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("session active") << true;
        QTest::newRow("session binding") << false;
    }

    void refusedWhileTheSocketsAreInUse()
    {
        QFETCH(bool, active);
        // Without STUN answers the session's binding stays open for the whole test, so
        // isRequesting() can still be true at the end.
        stun.setBehaviour(FakeStunServer::Silent);
        const int stunRequests = stun.requests().size() + 3;
        sockets->request();
        QTRY_COMPARE(stun.requests().size(), stunRequests);
        if (active)
            network->setActiveSession(true);
        // Remembered to show that the refused start did not replace the session's socket with a
        // new one.
        const QUdpSocket* control = sockets->controlSocket();
        QSignalSpy finished(network.get(), &NetworkManager::testPortsFinished);
        QSignalSpy running(network.get(), &NetworkManager::testPortsRunningChanged);

        network->startTestPorts();
        // There is no wait in between: the refusal is reported from inside startTestPorts(), and
        // running never turns true.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(running.isEmpty());
        QVERIFY(sockets->isRequesting());
        QCOMPARE(sockets->controlSocket(), control);
        QTest::qWait(100);
        // The total still holds only the session's three requests, so the refused run sent none of
        // its own.
        QCOMPARE(stun.requests().size(), stunRequests);
    }

    // Once the session is gone, a test may start again.
    void runsAgainAfterTheSession()
    {
        QSignalSpy finished(network.get(), &NetworkManager::testPortsFinished);
        network->setActiveSession(true);
        // Refused while the session is active, which gives the first finished signal. The result
        // of the real run is therefore the second, at index 1.
        network->startTestPorts();
        network->setActiveSession(false);
        startAndWaitForPost();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
        QCOMPARE(finished.at(1).first().toBool(), true);
    }
};

QTEST_MAIN(TestPortsTest)
#include "TestPortsTest.moc"
