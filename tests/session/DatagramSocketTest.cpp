/*
 * Exercises DatagramSocket over real loopback traffic, with a QUdpSocket as the other end. One
 * test sends datagrams both ways and reads them through both forms of readDatagram; another
 * compares Endpoint values built from pairs of addresses, with no socket involved. The last two
 * pin down what failure looks like: -1 from a send, false from bind, and an error state that
 * follows the latest bind.
 */
#include "session/DatagramSocket.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

// Each test makes its own sockets on ports the system picks (port 0), so the tests share no state
// and do not depend on their order.
class DatagramSocketTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The peer sends over IPv4 in both rows, so the second one covers IPv4 traffic arriving at an
    // IPv6 socket.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("bindAddress");
        QTest::newRow("IPv4 loopback") << "127.0.0.1";
        QTest::newRow("any address, dual stack") << "::";
    }

    void roundTrip()
    {
        QFETCH(QString, bindAddress);
        DatagramSocket socket;
        QVERIFY(!socket.hasPendingDatagrams());
        QVERIFY(socket.bind(QHostAddress(bindAddress), 0));
        QVERIFY(socket.isBound());
        QVERIFY(socket.localPort() != 0);

        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress(QHostAddress::LocalHost), 0));
        QCOMPARE(peer.writeDatagram("hello", QHostAddress(QHostAddress::LocalHost), socket.localPort()), 5);
        // The 5 returned above says that the bytes were sent, not that they have arrived, hence
        // the wait.
        QTRY_VERIFY(socket.hasPendingDatagrams());

        // A datagram larger than the buffer is cut; the sender reads as plain IPv4.
        char buffer[3];
        QHostAddress sender;
        quint16 senderPort = 0;
        QCOMPARE(socket.readDatagram(buffer, sizeof buffer, &sender, &senderPort), 3);
        QCOMPARE(QByteArray(buffer, 3), QByteArray("hel"));
        QCOMPARE(sender, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(senderPort, peer.localPort());
        // The read used up the whole datagram: the "lo" that did not fit is gone, so the next read
        // gives -1 and not 2.
        QVERIFY(!socket.hasPendingDatagrams());
        QCOMPARE(socket.readDatagram(buffer, sizeof buffer), -1);

        // Answering the address just read shows that the dual-stack socket takes plain IPv4 as a
        // destination too.
        QCOMPARE(socket.writeDatagram("back", 4, sender, senderPort), 4);
        QVERIFY(peer.waitForReadyRead(1000));
        QCOMPARE(peer.receiveDatagram().data(), QByteArray("back"));

        // The allocation-free form gives the sender as a plain value, IPv4 in its mapped form.
        QCOMPARE(peer.writeDatagram("again", QHostAddress(QHostAddress::LocalHost), socket.localPort()), 5);
        QTRY_VERIFY(socket.hasPendingDatagrams());
        DatagramSocket::Endpoint endpoint;
        QCOMPARE(socket.readDatagram(buffer, sizeof buffer, &endpoint), 3);
        QCOMPARE(QByteArray(buffer, 3), QByteArray("aga"));
        QCOMPARE(endpoint.port, peer.localPort());
        // Port 0 here against the peer's real port: sameAddress has to look at the address alone.
        QVERIFY(endpoint.sameAddress(DatagramSocket::Endpoint::from(QHostAddress("::ffff:127.0.0.1"), 0)));
        QCOMPARE(endpoint.hostAddress(), QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(socket.readDatagram(buffer, sizeof buffer, &endpoint), -1);
    }

    void endpointsCompareAddresses_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("IPv4") << "10.0.0.1"
                              << "10.0.0.1" << true;
        QTest::newRow("IPv4 and its mapped form") << "10.0.0.1"
                                                  << "::ffff:10.0.0.1" << true;
        QTest::newRow("other IPv4") << "10.0.0.1"
                                    << "10.0.0.2" << false;
        QTest::newRow("IPv6") << "2001:db8::1"
                              << "2001:db8::1" << true;
        // Both end in the bytes 10, 0, 0, 1, but without ffff before them the second is no mapped
        // address.
        QTest::newRow("IPv4 and IPv6 with its bytes") << "10.0.0.1"
                                                      << "::10.0.0.1" << false;
        QTest::newRow("no address") << ""
                                    << "" << false;
        // sameAddress is not plain equality: the unspecified address does not match even itself.
        QTest::newRow("unspecified address") << "::"
                                             << "::" << false;
    }

    void endpointsCompareAddresses()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        // Ports 1 and 2 differ in each row, so the rows that expect true also show that ports are
        // ignored.
        const auto a = DatagramSocket::Endpoint::from(QHostAddress(first), 1);
        const auto b = DatagramSocket::Endpoint::from(QHostAddress(second), 2);
        QCOMPARE(a.sameAddress(b), same);
        QCOMPARE(b.sameAddress(a), same);
        if (!first.isEmpty() && first != QLatin1String("::"))
            QCOMPARE(a.hostAddress(), QHostAddress(first));
    }

    void failuresReturnMinusOne()
    {
        DatagramSocket socket;
        QCOMPARE(socket.writeDatagram("x", 1, QHostAddress(QHostAddress::LocalHost), 9), -1); // not bound
        QVERIFY(socket.bind(QHostAddress(QHostAddress::LocalHost), 0));
        QCOMPARE(socket.writeDatagram("x", 1, QHostAddress(), 9), -1);
        QCOMPARE(socket.writeDatagram("x", 1, QHostAddress(QStringLiteral("::1")), 9), -1); // IPv6 from IPv4
        socket.close();
        QVERIFY(!socket.isBound());
        QCOMPARE(socket.writeDatagram("x", 1, QHostAddress(QHostAddress::LocalHost), 9), -1);
    }

    void takenPortIsRefused()
    {
        QUdpSocket squatter;
        QVERIFY(squatter.bind(QHostAddress(QHostAddress::LocalHost), 0));
        DatagramSocket socket;
        QVERIFY(!socket.bind(QHostAddress(QHostAddress::LocalHost), squatter.localPort()));
        QVERIFY(!socket.isBound());
        QVERIFY(!socket.errorString().isEmpty());
        QVERIFY(socket.addressInUse());
        // A refusal for lack of an address has to clear what the taken port left in addressInUse.
        QVERIFY(!socket.bind(QHostAddress(), 0));
        QVERIFY(!socket.addressInUse()); // refused for another reason
        // Failed binds leave the socket usable: the same object binds once it asks for a free
        // port.
        QVERIFY(socket.bind(QHostAddress(QHostAddress::LocalHost), 0));
        QVERIFY(!socket.addressInUse());
    }
};

QTEST_GUILESS_MAIN(DatagramSocketTest)
#include "DatagramSocketTest.moc"
