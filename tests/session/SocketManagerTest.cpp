/*
 * Tests how SocketManager finds ports and binds the audio, video and control sockets, using a fake
 * STUN server and a fake UPnP gateway on loopback. A test points the manager at the doubles, calls
 * request(), and waits for the binded signal, whose bool tells success. It then compares the
 * manager's addresses and ports with what the doubles recorded and with the log. In automatic mode
 * a gateway is looked for first and STUN is the fallback; in manual mode the configured ports are
 * used and STUN gives the public address. Signals arrive through the event loop, so a spy has to
 * exist before request() and the test has to wait on it.
 */
#include "session/SocketManager.h"

#include "app/Logger.h"
#include "app/SettingsManager.h"
#include "session/DatagramSocket.h"
#include "support/FakeInternetGateway.h"
#include "support/FakeStunServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>
#include <atomic>
#include <memory>

namespace {

// The first port the kernel hands out to sockets bound to port 0.
int firstEphemeralPort()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    const int first = range.open(QIODevice::ReadOnly) ? range.readAll().split('\t').value(0).toInt() : 0;
    // A file that cannot be opened or parsed gives 0, which ends in the fallback of 32768. Low
    // values are refused too, because freePorts() needs room between 1025 and this port.
    return first > 1024 ? first : 32768;
}

// Three consecutive free UDP ports on loopback, below the ephemeral range: the
// test releases them before the manager binds them, and no socket bound to port 0
// anywhere on the machine can take them in between.
QList<int> freePorts()
{
    // Leaves room for the two ports after the first. With 32768, below is 32765, the first port is
    // drawn from 1025 to 32764, and the third is at most 32766.
    const int below = firstEphemeralPort() - 3;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int first = 1025 + int(QRandomGenerator::global()->bounded(below - 1025));
        // The sockets are local to one attempt, so ports bound in a failed attempt are released
        // before the next draw, and those of a successful one on return.
        QUdpSocket a, b, c;
        const QHostAddress host(QHostAddress::LocalHost);
        if (a.bind(host, first) && b.bind(host, first + 1) && c.bind(host, first + 2))
            return {first, first + 1, first + 2};
    }
    // An empty list means that 50 draws found no free triple. Callers check the size before they
    // index the list.
    return {};
}

// Compares whole lines, so the text given must include the "SocketManager - " prefix and
// everything up to the end of the line. It searches the entire console; use linesSince() where
// only the lines of one request count.
bool logged(const QString& line)
{
    return Logger::instance()->console().split(QLatin1Char('\n')).contains(line);
}

// The log lines that came after the console held `start` characters.
QStringList linesSince(int start)
{
    // Empty parts are dropped, so the line break at the end of the log does not count as a line.
    return Logger::instance()->console().mid(start).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A discovery that finds the gateway the first `times` times and no gateway after,
// counting the discoveries.
SocketManagerWorker::UpnpDiscover gatewayAtFirst(
    const FakeInternetGateway& gateway, int times, const std::shared_ptr<std::atomic<int>>& count)
{
    // The counter rises before the comparison: with times at 1, the first call sees 1 <= 1 and
    // uses the gateway, the second sees 2 <= 1 and finds none. The lambda shares ownership of the
    // counter because the manager keeps the function until cleanup(), after the test's locals are
    // gone.
    return [viaGateway = gateway.discovery(), times, count](int* error) {
        return ++*count <= times ? viaGateway(error) : FakeInternetGateway::noGateway(error);
    };
}

// The gateway double maps these ports to the same ones on 127.0.0.1.
const QList<int> upnpPorts{50000, 50001, 50002};

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each one and
// each of its data rows, so no manager or server is carried over. A slot whose name ends in _data
// only supplies the rows for the test of the same name.
class SocketManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The log console lives on this thread; the binding worker only appends to it.
    void initTestCase() { Logger::instance(); }

    void init()
    {
        // Manual tests switch automatic forwarding off through a SettingsManager of their own, and
        // that setting reaches the manager through the shared store. It therefore has to be
        // switched on again before the next test.
        SettingsManager settings;
        settings.setPortForwardAuto(true);
        stun = std::make_unique<FakeStunServer>();
        manager = std::make_unique<SocketManager>();
        // With no gateway to find, a request in automatic mode goes on to STUN. Tests that want
        // UPnP replace this function before they call request().
        manager->setUpnpDiscover(&FakeInternetGateway::noGateway);
        manager->setStunServer(QStringLiteral("127.0.0.1"), stun->port());
    }

    void cleanup()
    {
        // The log is printed only for a failed test; noquote() keeps its line breaks readable
        // instead of escaping them.
        if (QTest::currentTestFailed())
            qWarning().noquote() << "Log:" << Logger::instance()->console();
        // The manager goes first, so that the server it was pointed at in init() is still there
        // while it is torn down.
        manager.reset();
        stun.reset();
    }

    void stunSuccessBindsTheThreeSockets()
    {
        // The second argument is added to the port a request came from: a socket on port 40000 is
        // told that its public port is 41000. The offset makes a mix-up of local and public ports
        // visible.
        stun->setMappedAddress(QHostAddress(QStringLiteral("203.0.113.7")), 1000);
        QSignalSpy binded(manager.get(), &SocketManager::binded);
        manager->request();
        // No event loop has run since request(), so this checks that the flag is set before
        // request() returns.
        QVERIFY(manager->isRequesting());
        QVERIFY(binded.wait(5000));
        // Keeps the event loop running a little longer, so that a second binded signal would be
        // counted below.
        QTest::qWait(100);
        QCOMPARE(binded.count(), 1);
        QCOMPARE(binded.at(0).at(0).toBool(), true);
        QVERIFY(!manager->isRequesting());

        // One 20-byte Binding Request from each of three sockets, each with its own id.
        const QList<QByteArray> requests = stun->requests();
        QCOMPARE(requests.size(), 3);
        for (const QByteArray& request : requests) {
            QCOMPARE(request.size(), 20);
            // The STUN header starts with message type 0001 for a Binding Request, length 0000 as
            // no attributes follow, and the fixed magic cookie 2112a442. The remaining 12 of the
            // 20 bytes are the transaction id, compared below.
            QCOMPARE(request.left(8), QByteArray::fromHex("000100002112a442"));
        }
        QVERIFY(requests[0].mid(8) != requests[1].mid(8));
        QVERIFY(requests[1].mid(8) != requests[2].mid(8));

        // The ports are listed in the order the requests arrived, which has to be audio, video,
        // control for the checks below. QCOMPARE needs equal types, hence the int casts; adding
        // 1000 to a quint16 already gives an int.
        const QList<quint16> ports = stun->requestPorts();
        QCOMPARE(manager->localAddress(), QStringLiteral("127.0.0.1"));
        QCOMPARE(manager->publicAddress(), QStringLiteral("203.0.113.7"));
        QCOMPARE(manager->localAudioPort(), int(ports[0]));
        QCOMPARE(manager->localVideoPort(), int(ports[1]));
        QCOMPARE(manager->localControlPort(), int(ports[2]));
        QCOMPARE(manager->publicAudioPort(), ports[0] + 1000);
        QCOMPARE(manager->publicVideoPort(), ports[1] + 1000);
        QCOMPARE(manager->publicControlPort(), ports[2] + 1000);

        // The sockets sit on the ports that the server saw.
        {
            // The audio and video sockets are each looked at under their own mutex, and the braces
            // release one before the next is taken. The control socket is read without a lock.
            QMutexLocker locker(manager->audioSocketMutex());
            QVERIFY(manager->audioSocket()->isBound());
            QCOMPARE(int(manager->audioSocket()->localPort()), int(ports[0]));
        }
        {
            QMutexLocker locker(manager->videoSocketMutex());
            QCOMPARE(int(manager->videoSocket()->localPort()), int(ports[1]));
        }
        QCOMPARE(int(manager->controlSocket()->localPort()), int(ports[2]));
        QVERIFY(logged(QStringLiteral("SocketManager - Requesting STUN")));
    }

    void unansweredRequestsFail_data()
    {
        // The enum travels as an int, which QTest can store without a registered metatype, and is
        // cast back in the test.
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("atLeastMs");
        QTest::addColumn<bool>("closedPort");

        // A missing answer, or one from the wrong port or transaction, must not end the request:
        // it has to go on waiting for a proper answer until it times out, hence at least 5000 ms.
        QTest::newRow("silent server") << int(FakeStunServer::Silent) << "127.0.0.1" << 5000 << false;
        QTest::newRow("answer from another port")
            << int(FakeStunServer::OtherPort) << "127.0.0.1" << 5000 << false;
        QTest::newRow("answer to another transaction")
            << int(FakeStunServer::WrongTransaction) << "127.0.0.1" << 5000 << false;
        // These rows can fail as soon as the cause is known, so 0 sets no lower bound on the time.
        QTest::newRow("binding error") << int(FakeStunServer::BindingError) << "127.0.0.1" << 0 << false;
        QTest::newRow("no server known") << int(FakeStunServer::Reflect) << "" << 0 << false;
        QTest::newRow("nobody at the server port")
            << int(FakeStunServer::Reflect) << "127.0.0.1" << 0 << true;
    }

    void unansweredRequestsFail()
    {
        QFETCH(int, behaviour);
        QFETCH(QString, host);
        QFETCH(int, atLeastMs);
        QFETCH(bool, closedPort);
        stun->setBehaviour(static_cast<FakeStunServer::Behaviour>(behaviour));
        int port = stun->port();
        if (closedPort) {
            QUdpSocket probe; // a port that was free a moment ago: the host answers "unreachable"
            probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
            port = probe.localPort();
        }
        manager->setStunServer(host, port);
        QSignalSpy binded(manager.get(), &SocketManager::binded);
        // Started before request(), so the measured time covers the whole request. Together with
        // the 8000 ms wait, it places a timeout between 5 and 8 seconds.
        QElapsedTimer clock;
        clock.start();
        manager->request();
        QVERIFY(binded.wait(8000));
        QVERIFY(clock.elapsed() >= atLeastMs);
        QTest::qWait(50);
        QCOMPARE(binded.count(), 1);
        QCOMPARE(binded.at(0).at(0).toBool(), false);
        QVERIFY(!manager->isRequesting());
        QVERIFY(logged(QStringLiteral("SocketManager - Request failed")));
        QMutexLocker locker(manager->audioSocketMutex());
        // After a failure the audio socket may be absent or merely unbound; the test accepts both,
        // as long as no port is held.
        QVERIFY(!manager->audioSocket() || !manager->audioSocket()->isBound());
    }

    void serverNameIsResolvedBeforeSending()
    {
        // "localhost" comes from the hosts file: no query leaves the machine.
        manager->setStunServer(QStringLiteral("localhost"), stun->port());
        QSignalSpy binded(manager.get(), &SocketManager::binded);
        manager->request();
        QVERIFY(binded.wait(5000));
        QCOMPARE(binded.at(0).at(0).toBool(), true);
        QCOMPARE(stun->requests().size(), 3);
    }

    void failureKeepsThePreviousEndpoints()
    {
        QSignalSpy binded(manager.get(), &SocketManager::binded);
        manager->request();
        QVERIFY(binded.wait(5000));
        const int audioPort = manager->localAudioPort();
        QVERIFY(audioPort > 0);
        // An empty host makes the second request fail after a first one that succeeded. Its result
        // is the second entry of the spy, at index 1.
        manager->setStunServer(QString(), 0);
        manager->request();
        QVERIFY(binded.wait(5000));
        QCOMPARE(binded.at(1).at(0).toBool(), false);
        QCOMPARE(manager->localAudioPort(), audioPort);
        // No mapped address was set, so the server reported the loopback address the first request
        // came from. The failed request must not clear it.
        QCOMPARE(manager->publicAddress(), QStringLiteral("127.0.0.1"));
    }

    void lateAnswerAfterCancelChangesNothing()
    {
        QSignalSpy binded(manager.get(), &SocketManager::binded);
        startRequestAnsweredLate();
        manager->cancel();
        QVERIFY(!manager->isRequesting());
        // Longer than the 300 ms the server delays its answers, so they would have had time to
        // arrive and be mistaken for a result.
        QTest::qWait(800);
        QCOMPARE(binded.count(), 0);
        QVERIFY(manager->publicAddress().isEmpty());
        QCOMPARE(manager->localAudioPort(), 0);
    }

    void newRequestReplacesTheRunningOne()
    {
        QSignalSpy binded(manager.get(), &SocketManager::binded);
        startRequestAnsweredLate();
        manager->request();
        QVERIFY(binded.wait(5000));
        // Gives the answers to the replaced request, due 300 ms after its questions, time to turn
        // up; they must not cause a second binded signal.
        QTest::qWait(600);
        QCOMPARE(binded.count(), 1);
        QCOMPARE(binded.at(0).at(0).toBool(), true);
        // The ports are those of the second request's sockets.
        QCOMPARE(manager->localAudioPort(), int(stun->requestPorts().at(3)));
    }

    void manualModeUsesTheConfiguredPorts()
    {
        const QList<int> ports = freePorts();
        QCOMPARE(ports.size(), 3);
        SettingsManager settings;
        settings.setPortForwardAuto(false);
        settings.setPortForwardAudio(QString::number(ports[0]));
        settings.setPortForwardVideo(QString::number(ports[1]));
        settings.setPortForwardControl(QString::number(ports[2]));
        // Atomic because the discovery may run on the manager's worker thread while the count is
        // read here.
        std::atomic<int> discoveries{0};
        manager->setUpnpDiscover([&discoveries](int* error) {
            ++discoveries;
            return FakeInternetGateway::noGateway(error);
        });
        // The server adds 7 to the ports it reports, yet the public ports must stay as configured:
        // for a configured 20000 it answers 20007 and the manager keeps 20000. Only the address is
        // taken from the answer.
        stun->setMappedAddress(QHostAddress(QStringLiteral("198.51.100.9")), 7);

        QSignalSpy binded(manager.get(), &SocketManager::binded);
        manager->request();
        QVERIFY(binded.wait(5000));
        QCOMPARE(binded.at(0).at(0).toBool(), true);
        QCOMPARE(discoveries.load(), 0);
        QCOMPARE(stun->requests().size(), 3);
        QCOMPARE(manager->publicAddress(), QStringLiteral("198.51.100.9"));
        QCOMPARE(
            QList<int>({manager->localAudioPort(), manager->localVideoPort(), manager->localControlPort()}),
            ports);
        QCOMPARE(QList<int>(
                     {manager->publicAudioPort(), manager->publicVideoPort(), manager->publicControlPort()}),
            ports);
        QMutexLocker locker(manager->audioSocketMutex());
        QCOMPARE(int(manager->audioSocket()->localPort()), ports[0]);
    }

    void takenPortReportsFailure()
    {
        const QList<int> ports = freePorts();
        QCOMPARE(ports.size(), 3);
        SettingsManager settings;
        settings.setPortForwardAuto(false);
        settings.setPortForwardAudio(QString::number(ports[0]));
        settings.setPortForwardVideo(QString::number(ports[1]));
        settings.setPortForwardControl(QString::number(ports[2]));
        QUdpSocket squatter;
        // Only the video port is taken. One port out of three is enough to fail the request, and
        // the audio socket must not be left behind, as the last check shows.
        QVERIFY(squatter.bind(QHostAddress(QHostAddress::LocalHost), ports[1]));

        QSignalSpy binded(manager.get(), &SocketManager::binded);
        // The console also holds the lines of earlier tests, so its length is noted here to look
        // only at what this request adds.
        const int logStart = Logger::instance()->console().size();
        manager->request();
        QVERIFY(binded.wait(5000));
        QCOMPARE(binded.count(), 1);
        QCOMPARE(binded.at(0).at(0).toBool(), false);
        QVERIFY(Logger::instance()->console().contains(
            QStringLiteral("SocketManager - Could not bind the video socket to 127.0.0.1:%1").arg(ports[1])));
        // The user chose the ports: they are not looked for again.
        QCOMPARE(stun->requests().size(), 3);
        QVERIFY(linesSince(logStart).filter(QStringLiteral("finding the ports again")).isEmpty());
        QCOMPARE(manager->localVideoPort(), 0);
        QMutexLocker locker(manager->audioSocketMutex());
        QVERIFY(!manager->audioSocket());
    }

    void discoveredPortTakenBeforeBindingIsFoundAgain_data()
    {
        QTest::addColumn<int>("taken");
        QTest::addColumn<int>("gatewayDiscoveries");
        QTest::addColumn<bool>("bound");

        // The first discovery maps the ports on the gateway; the second finds no gateway
        // and learns other ports by STUN, unless the gateway is found again.
        QTest::newRow("audio port taken once") << 0 << 1 << true;
        QTest::newRow("video port taken once") << 1 << 1 << true;
        QTest::newRow("control port taken once") << 2 << 1 << true;
        QTest::newRow("video port taken at both attempts") << 1 << 2 << false;
    }

    void discoveredPortTakenBeforeBindingIsFoundAgain()
    {
        QFETCH(int, taken);
        QFETCH(int, gatewayDiscoveries);
        QFETCH(bool, bound);
        const char* const names[] = {"audio", "video", "control"};
        const QString name = QLatin1String(names[taken]);
        const int takenPort = upnpPorts[taken];
        FakeInternetGateway gateway;
        const auto discoveries = std::make_shared<std::atomic<int>>(0);
        manager->setUpnpDiscover(gatewayAtFirst(gateway, gatewayDiscoveries, discoveries));
        // Without address sharing, so that no other socket can bind the port beside it.
        QUdpSocket squatter;
        QVERIFY(
            squatter.bind(QHostAddress(QHostAddress::LocalHost), takenPort, QUdpSocket::DontShareAddress));

        // Counts the starts announced to the caller, which must stay at one although the manager
        // searches twice.
        QSignalSpy started(manager.get(), &SocketManager::requestStarted);
        QSignalSpy binded(manager.get(), &SocketManager::binded);
        const int logStart = Logger::instance()->console().size();
        manager->request();
        QVERIFY(binded.wait(15000));
        QCOMPARE(binded.count(), 1);
        QCOMPARE(binded.at(0).at(0).toBool(), bound);
        QVERIFY(!manager->isRequesting());
        // One request to the caller, two discoveries behind it.
        QCOMPARE(started.count(), 1);
        QCOMPARE(discoveries->load(), 2);
        const QStringList lines = linesSince(logStart);
        // Comparing with a list of one line checks the text and also that it was logged once. When
        // the second attempt fails too, it is reported as "Could not bind" and no third search
        // follows.
        QCOMPARE(lines.filter(QStringLiteral("finding the ports again")),
            QStringList(
                QStringLiteral("SocketManager - The %1 port 127.0.0.1:%2 was taken before it could be "
                               "bound: finding the ports again")
                    .arg(name)
                    .arg(takenPort)));

        if (!bound) {
            // One attempt takes five gateway actions, two deletions and three additions, so two
            // attempts make 10.
            QCOMPARE(gateway.actions().size(), 10); // the ports were mapped at both attempts
            QCOMPARE(stun->requests().size(), 0);
            QCOMPARE(lines.filter(QStringLiteral("Could not bind")).size(), 1);
            QVERIFY(lines.filter(QStringLiteral("Could not bind"))
                        .at(0)
                        .startsWith(
                            QStringLiteral("SocketManager - Could not bind the %1 socket to 127.0.0.1:%2: ")
                                .arg(name)
                                .arg(takenPort)));
            QCOMPARE(manager->localAudioPort(), 0);
            QVERIFY(!manager->controlSocket());
            QMutexLocker locker(manager->audioSocketMutex());
            QVERIFY(!manager->audioSocket());
            return;
        }

        // Only the first attempt reached the gateway, hence five actions; the second asked three
        // STUN questions instead.
        QCOMPARE(gateway.actions().size(), 5);
        QCOMPARE(stun->requests().size(), 3);
        QVERIFY(lines.filter(QStringLiteral("Could not bind")).isEmpty());
        const QList<quint16> stunPorts = stun->requestPorts();
        const QList<int> ports{
            manager->localAudioPort(), manager->localVideoPort(), manager->localControlPort()};
        QCOMPARE(ports, QList<int>({stunPorts[0], stunPorts[1], stunPorts[2]}));
        QVERIFY(!ports.contains(takenPort));
        {
            QMutexLocker locker(manager->audioSocketMutex());
            QCOMPARE(int(manager->audioSocket()->localPort()), ports[0]);
        }
        {
            QMutexLocker locker(manager->videoSocketMutex());
            QCOMPARE(int(manager->videoSocket()->localPort()), ports[1]);
        }
        QCOMPARE(int(manager->controlSocket()->localPort()), ports[2]);
    }

    void discoveryAgainEndsWithItsRequest_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("cancelled") << false;
        QTest::newRow("replaced by a new request") << true;
    }

    void discoveryAgainEndsWithItsRequest()
    {
        QFETCH(bool, replaced);
        FakeInternetGateway gateway;
        const auto discoveries = std::make_shared<std::atomic<int>>(0);
        // The first discovery leads to the gateway, whose video port is held by the socket below,
        // and later ones find no gateway and go to STUN.
        manager->setUpnpDiscover(gatewayAtFirst(gateway, 1, discoveries));
        QUdpSocket squatter;
        QVERIFY(
            squatter.bind(QHostAddress(QHostAddress::LocalHost), upnpPorts[1], QUdpSocket::DontShareAddress));
        QSignalSpy started(manager.get(), &SocketManager::requestStarted);
        QSignalSpy binded(manager.get(), &SocketManager::binded);

        // The gateway's ports cannot all be bound; the STUN questions come from the
        // second discovery, and their answers are still to come.
        startRequestAnsweredLate();
        QCOMPARE(discoveries->load(), 2);
        if (replaced) {
            // The new request starts over with a third discovery, which finds no gateway. The
            // replaced request sent STUN questions 0 to 2, so the new audio port is at index 3.
            // The started signal counts the two calls to request(), not the repeated search.
            manager->request();
            QVERIFY(binded.wait(5000));
            QCOMPARE(binded.count(), 1);
            QCOMPARE(binded.at(0).at(0).toBool(), true);
            QCOMPARE(started.count(), 2);
            QCOMPARE(discoveries->load(), 3);
            QCOMPARE(manager->localAudioPort(), int(stun->requestPorts().at(3)));
            return;
        }
        manager->cancel();
        QVERIFY(!manager->isRequesting());
        // Whatever the stopped worker reported before it ended is handled, and dropped.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(binded.count(), 0);
        // The count stays at 2: cancelling must not lead to yet another discovery.
        QCOMPARE(discoveries->load(), 2);
        QCOMPARE(manager->localAudioPort(), 0);
    }

    void invalidConfiguredPortReportsFailure()
    {
        SettingsManager settings;
        settings.setPortForwardAuto(false);
        // Above 65535, the highest UDP port. It must be refused as it stands, since cut to 16 bits
        // it would become the valid port 4464.
        settings.setPortForwardAudio(QStringLiteral("70000"));
        QSignalSpy binded(manager.get(), &SocketManager::binded);
        manager->request();
        QVERIFY(binded.wait(5000));
        QCOMPARE(binded.at(0).at(0).toBool(), false);
        QVERIFY(logged(QStringLiteral("SocketManager - Invalid localAudioPort in the mapping: 70000")));
    }

    void closeSocketsReleasesThem()
    {
        manager->closeSockets(); // nothing to close yet
        QSignalSpy binded(manager.get(), &SocketManager::binded);
        manager->request();
        QVERIFY(binded.wait(5000));
        // Closing makes the socket getters return null but leaves the addresses and ports of the
        // last success, so a port above 0 does not mean that a socket is open.
        manager->closeSockets();
        QVERIFY(!manager->controlSocket());
        QMutexLocker audioLocker(manager->audioSocketMutex());
        QVERIFY(!manager->audioSocket());
        QMutexLocker videoLocker(manager->videoSocketMutex());
        QVERIFY(!manager->videoSocket());
        QVERIFY(manager->localAudioPort() > 0); // the endpoints are kept
    }

    void upnpMapsThePortsWithoutStun()
    {
        FakeInternetGateway gateway;
        manager->setUpnpDiscover(gateway.discovery());
        QSignalSpy binded(manager.get(), &SocketManager::binded);
        manager->request();
        QVERIFY(binded.wait(10000));
        QCOMPARE(binded.at(0).at(0).toBool(), true);
        QCOMPARE(stun->requests().size(), 0);
        // The order is part of the check: old mappings of the audio and video ports are deleted
        // before anything is added. The control port is added without a deletion.
        QCOMPARE(gateway.actions(),
            QStringList({"DeletePortMapping 50000", "DeletePortMapping 50001", "AddPortMapping 50000",
                "AddPortMapping 50001", "AddPortMapping 50002"}));
        QCOMPARE(gateway.lastDescription(), QStringLiteral("Tarvane"));
        QCOMPARE(manager->localAddress(), QStringLiteral("127.0.0.1"));
        QCOMPARE(manager->publicAddress(), QStringLiteral("1.2.3.4"));
        QCOMPARE(
            QList<int>({manager->localAudioPort(), manager->localVideoPort(), manager->localControlPort(),
                manager->publicAudioPort(), manager->publicVideoPort(), manager->publicControlPort()}),
            QList<int>({50000, 50001, 50002, 50000, 50001, 50002}));
        QVERIFY(logged(
            QStringLiteral("SocketManager - Attempting to map UPNP ports: Audio: 50000 Video: 50001")));
        QVERIFY(logged(QStringLiteral("SocketManager - public - address 1.2.3.4; audio port: 50000; video "
                                      "port: 50001; control port: 50002")));
    }

    void failedUpnpMappingFallsBackToStun()
    {
        FakeInternetGateway gateway;
        // One refused mapping is enough to give up the gateway's ports altogether: even the audio
        // port, whose mapping worked, comes from STUN afterwards. The log lists the results as
        // audio, video, control, with 0 for success, so this one shows as "0 718 0".
        gateway.failMapping(50001, 718);
        manager->setUpnpDiscover(gateway.discovery());
        QSignalSpy binded(manager.get(), &SocketManager::binded);
        manager->request();
        QVERIFY(binded.wait(10000));
        QCOMPARE(binded.at(0).at(0).toBool(), true);
        QVERIFY(logged(QStringLiteral("SocketManager - UPNP could not map ports: 0 718 0")));
        QCOMPARE(stun->requests().size(), 3);
        QCOMPARE(manager->localAudioPort(), int(stun->requestPorts().at(0)));
    }

    void missingRouterFallsBackToStun()
    {
        // init() already set a discovery that finds no gateway, so nothing needs preparing here.
        QSignalSpy binded(manager.get(), &SocketManager::binded);
        manager->request();
        QVERIFY(binded.wait(5000));
        QVERIFY(logged(QStringLiteral("SocketManager - UPNP failed: could not discover UPNP device")));
        QCOMPARE(stun->requests().size(), 3);
    }

    // Every test runs in a network of its own where only loopback is up
    // (tests/support/run-isolated): a datagram to any other address fails to
    // send, from the sockets of a session and of the discovery alike, so a
    // default that slips through a test (the real UPnP search, a peer's public
    // address) cannot leave the machine.
    void onlyLoopbackIsReachable_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        // Tells whether the system accepts the datagram for sending, not whether anyone receives
        // it. UDP needs no listener, so the loopback rows pass with nobody on port 9.
        QTest::addColumn<bool>("sent");
        QTest::newRow("IPv4 loopback") << "127.0.0.1" << 9 << true;
        QTest::newRow("IPv6 loopback") << "::1" << 9 << true;
        QTest::newRow("IPv4 documentation address") << "192.0.2.1" << 9 << false;
        QTest::newRow("private network") << "192.168.1.1" << 9 << false;
        QTest::newRow("UPnP search multicast") << "239.255.255.250" << 1900 << false;
        QTest::newRow("IPv6 documentation address") << "2001:db8::1" << 9 << false;
    }

    void onlyLoopbackIsReachable()
    {
        // Checked before anything is sent: run on the machine's own network,
        // the test fails instead of sending.
        QVERIFY2(nonLoopbackInterfaces().isEmpty(),
            qPrintable("not in a network of its own (tests/support/run-isolated gives one): "
                + nonLoopbackInterfaces().join(QLatin1Char(' '))));
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(bool, sent);
        const QHostAddress destination(address);
        const QByteArray datagram(16, 'x');

        QUdpSocket control;
        // Any covers both IPv4 and IPv6, so one socket can try all the destinations.
        QVERIFY(control.bind(QHostAddress(QHostAddress::Any), 0));
        // writeDatagram() returns the bytes sent, or -1 on failure: 16 == 16 gives true and -1 ==
        // 16 gives false, which is compared with the expected value.
        QCOMPARE(control.writeDatagram(datagram, destination, quint16(port)) == datagram.size(), sent);

        // The audio and video sockets of a session speak IPv4.
        if (destination.protocol() != QAbstractSocket::IPv4Protocol)
            return;
        DatagramSocket audio;
        QVERIFY2(audio.bind(QHostAddress::AnyIPv4, 0), qPrintable(audio.errorString()));
        QCOMPARE(audio.writeDatagram(datagram.constData(), datagram.size(), destination, quint16(port))
                == datagram.size(),
            sent);
    }

    // The production discovery, reached by mistake, finds nothing: its search
    // cannot go out.
    void realDiscoveryCannotLeave()
    {
        QVERIFY2(nonLoopbackInterfaces().isEmpty(),
            qPrintable("not in a network of its own (tests/support/run-isolated gives one): "
                + nonLoopbackInterfaces().join(QLatin1Char(' '))));
        int error = 0;
        UPNPDev* devices = SocketManagerWorker::discoverOnNetwork(&error);
        // The result is kept as a bool so that the list can be freed before the checks, because a
        // failing QVERIFY returns from the function at once.
        const bool found = devices != nullptr;
        freeUPNPDevlist(devices);
        QVERIFY(!found);
        // An empty result is not enough: the search itself must report an error, which shows that
        // it could not go out.
        QVERIFY(error != UPNPDISCOVER_SUCCESS);
    }

private:
    // The network interfaces that the test sees besides loopback, by name.
    static QStringList nonLoopbackInterfaces()
    {
        QStringList names;
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface& interface : interfaces) {
            // Only the loopback flag is looked at, so an interface that is down is listed as well
            // and makes the calling test fail.
            if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack))
                names.append(interface.name());
        }
        return names;
    }

    // Starts a request whose three STUN questions the server answers only
    // after 300 ms, and returns once all three have arrived.
    void startRequestAnsweredLate()
    {
        // The behaviour is set before the request so that no question gets a prompt answer. It
        // stays in force, so a later request in the same test is answered late too.
        stun->setBehaviour(FakeStunServer::Late);
        stun->setLateDelay(300);
        QSignalSpy received(stun.get(), &FakeStunServer::requestReceived);
        manager->request();
        // Runs the event loop until the third question is in. The caller then has only the rest of
        // the 300 ms to cancel or replace the request before answers come.
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 3, 10000);
    }

    // Both are created in init() and reset in cleanup(). Members are destroyed in reverse order,
    // so the manager would go before the server here as well.
    std::unique_ptr<FakeStunServer> stun;
    std::unique_ptr<SocketManager> manager;
};

// Provides a main() with a QCoreApplication, enough for signals and sockets without a display. The
// moc output is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(SocketManagerTest)
#include "SocketManagerTest.moc"
