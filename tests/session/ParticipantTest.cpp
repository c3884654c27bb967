/*
 * Exercises Participant through its public interface, with fakes standing in for the STUN server
 * and the router and with real UDP sockets on loopback addresses. A test typically builds a join
 * payload, hands it to connectPeer and then checks which endpoint, ports, capabilities and flags
 * resulted. TestHost supplies what a participant asks of its session, and Listener shows which
 * address and port a datagram really reached. The network tests must set up the fakes on the
 * SocketManager before request(), then wait for binded before they count on a send to succeed.
 * Other tests use a participant without a host and look only at its buffers, queues, counters and
 * signals.
 */
#include "session/Participant.h"

#include "app/Logger.h"
#include "app/SettingsManager.h"
#include "session/ParticipantHost.h"
#include "session/RingBuffer.h"
#include "session/SocketManager.h"
#include "support/FakeInternetGateway.h"
#include "support/FakeStunServer.h"
#include "video/VideoDatagram.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

namespace {

// The session side of a participant: a socket manager bound through a fake STUN
// server, a capability table and, when asked, video threads that idle until told
// to stop.
class TestHost : public ParticipantHost
{
public:
    // Null stands for a session without sockets; sends are then expected to return -1.
    SocketManager* sockets = nullptr;
    // Maps a peer version to its capability mask. QHash::value yields 0 for a version that is not
    // listed, so an unknown peer has no capabilities.
    QHash<QString, int> table{{QStringLiteral("3.9.0"), 6}, {QStringLiteral("3.8.0"), 2}};
    // While this is false both factory methods return null, so connectPeer also has to work
    // without video threads.
    bool withVideoThreads = false;
    // Records the threads handed out so that a test can inspect them. The host doesn't delete
    // them, and the pointers must not be used once the participant is gone.
    QList<QThread*> threads;

    SocketManager* socketManager() const override { return sockets; }
    int capabilities(const QString& version) const override { return table.value(version); }
    QThread* createVideoSender(Participant*) override { return makeThread(); }
    QThread* createVideoReceiver(Participant*) override { return makeThread(); }

private:
    // The thread is returned unstarted; starting it is left to the participant. Its body runs no
    // event loop, so quit() would not end it: only requestInterruption() does, within about a
    // millisecond.
    QThread* makeThread()
    {
        if (!withVideoThreads)
            return nullptr;
        QThread* thread = QThread::create([] {
            while (!QThread::currentThread()->isInterruptionRequested())
                QThread::msleep(1);
        });
        threads.append(thread);
        return thread;
    }
};

// A join payload whose public endpoint is 127.0.0.2 and local endpoint 127.0.0.3.
QJsonObject joinPayload(const QList<int>& publicPorts, const QList<int>& localPorts)
{
    // Both port lists are in the order audio, video, control and need three entries. Version 3.9.0
    // is one that TestHost's table knows.
    return QJsonObject{
        {"user_id", "u-2"},
        {"user_name", "Peer"},
        {"version", "3.9.0"},
        {"stereo", true},
        {"public_address", "127.0.0.2"},
        {"public_port", publicPorts[0]},
        {"public_video_port", publicPorts[1]},
        {"public_control_port", publicPorts[2]},
        {"local_address", "127.0.0.3"},
        {"local_port", localPorts[0]},
        {"local_video_port", localPorts[1]},
        {"local_control_port", localPorts[2]},
    };
}

// Three UDP sockets on one address, in the order audio, video, control. ports[i] belongs to
// sockets[i], so the list can go straight into joinPayload.
struct Listener
{
    QUdpSocket sockets[3];
    QList<int> ports;

    explicit Listener(const char* address)
    {
        for (QUdpSocket& socket : sockets) {
            // Port 0 lets the system pick a free port, so parallel runs don't collide; the number
            // is known only after the bind.
            socket.bind(QHostAddress(QLatin1String(address)), 0);
            ports.append(socket.localPort());
        }
    }

    // Which of the three sockets has exactly one datagram equal to payload.
    QList<bool> received(const QByteArray& payload)
    {
        QList<bool> result;
        for (QUdpSocket& socket : sockets) {
            // A socket that gets nothing costs the full 200 ms, so a call where a single socket is
            // hit takes about 400 ms.
            socket.waitForReadyRead(200);
            bool got = false;
            // The receive stands to the left of ||, so each pass removes a datagram. With got
            // first, a match would short-circuit the read and the loop would never end.
            while (socket.hasPendingDatagrams())
                got = socket.receiveDatagram().data() == payload || got;
            result.append(got);
        }
        return result;
    }
};

} // namespace

// Qt Test runs the private slots as tests and calls a slot once per row of the slot with the same
// name plus _data.
class ParticipantTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The log console lives on this thread; the binding worker only appends to it.
    void initTestCase() { Logger::instance(); }

    // Runs before each test function and each data row, so they all start with the same port
    // forwarding setting.
    void init() { SettingsManager().setPortForwardAuto(true); }

    // A peer whose public address equals our own sits behind the same router and is reached at its
    // local endpoint; otherwise the public one is used. Two unknown addresses count as equal, so
    // the last row also expects the local endpoint.
    void endpointChoice_data()
    {
        QTest::addColumn<QString>("ownPublic"); // empty: the STUN answer names no address
        QTest::addColumn<QJsonValue>("peerPublic"); // undefined: the key is missing
        QTest::addColumn<bool>("local");

        QTest::newRow("equal") << "127.0.0.2" << QJsonValue("127.0.0.2") << true;
        QTest::newRow("different") << "203.0.113.7" << QJsonValue("127.0.0.2") << false;
        QTest::newRow("both empty") << "" << QJsonValue(QJsonValue::Undefined) << true;
    }

    void endpointChoice()
    {
        QFETCH(QString, ownPublic);
        QFETCH(QJsonValue, peerPublic);
        QFETCH(bool, local);

        FakeStunServer stun;
        if (ownPublic.isEmpty())
            stun.setBehaviour(FakeStunServer::NoMappedAddress);
        else
            stun.setMappedAddress(QHostAddress(ownPublic), 0);
        SocketManager sockets;
        // The fake replaces router discovery and has to be in place before request(), so the
        // result doesn't depend on the network the test runs in.
        sockets.setUpnpDiscover(&FakeInternetGateway::noGateway);
        sockets.setStunServer(QStringLiteral("127.0.0.1"), stun.port());
        // The spy is attached before the request so that the signal can't be missed.
        QSignalSpy binded(&sockets, &SocketManager::binded);
        sockets.request();
        QVERIFY(binded.wait(5000));
        // Binding succeeds in all rows, even when the STUN answer names no address;
        // publicAddress() is then empty.
        QCOMPARE(binded.at(0).at(0).toBool(), true);
        QCOMPARE(sockets.publicAddress(), ownPublic);

        // The two listeners sit on different loopback addresses, so the place where a datagram
        // arrives tells which endpoint was chosen.
        Listener publicSide("127.0.0.2");
        Listener localSide("127.0.0.3");
        QJsonObject payload = joinPayload(publicSide.ports, localSide.ports);
        if (peerPublic.isUndefined())
            payload.remove(QStringLiteral("public_address"));
        else
            payload[QStringLiteral("public_address")] = peerPublic;

        TestHost host;
        host.sockets = &sockets;
        Participant participant(&host);
        QSignalSpy connected(&participant, &Participant::connectedChanged);
        participant.connectPeer(payload);
        QVERIFY(participant.connected());
        // connectPeer marks the participant connected before it returns, with one signal and no
        // event loop in between.
        QCOMPARE(connected.count(), 1);

        Listener& chosen = local ? localSide : publicSide;
        Listener& other = local ? publicSide : localSide;
        const QString line = QStringLiteral("Participant is on a %1 network: %2:[%3|%4|%5]")
                                 .arg(local ? "local" : "public", local ? "127.0.0.3" : "127.0.0.2")
                                 .arg(chosen.ports[0])
                                 .arg(chosen.ports[1])
                                 .arg(chosen.ports[2]);
        QVERIFY(Logger::instance()->console().split('\n').contains(line));

        // Sizes and fill bytes differ between the three kinds, so a datagram sent to the wrong
        // port can't pass for the right one.
        const QByteArray audio(512, 'a'), video(1500, 'v'), control(16, 'c');
        QCOMPARE(participant.sendAudio(audio.constData(), audio.size()), 512);
        QCOMPARE(participant.audioBytesSent(), 512);
        QCOMPARE(chosen.received(audio), QList<bool>({true, false, false}));
        QCOMPARE(participant.sendVideo(video.constData(), video.size()), 1500);
        QCOMPARE(chosen.received(video), QList<bool>({false, true, false}));
        QCOMPARE(participant.sendControl(control.constData(), control.size()), 16);
        QCOMPARE(chosen.received(control), QList<bool>({false, false, true}));
        // Adding the lists joins them into nine flags. Nothing is expected here, so the nine waits
        // of 200 ms take about 1.8 s.
        QCOMPARE(other.received(audio) + other.received(video) + other.received(control),
            QList<bool>({false, false, false, false, false, false, false, false, false}));
        QCOMPARE(participant.audioBytesSent(), 512); // only audio is counted

        // Once the sockets are gone nothing is sent or counted.
        sockets.closeSockets();
        QCOMPARE(participant.sendAudio(audio.constData(), audio.size()), -1);
        QCOMPARE(participant.sendVideo(video.constData(), video.size()), -1);
        QCOMPARE(participant.sendControl(control.constData(), control.size()), -1);
        QCOMPARE(participant.audioBytesSent(), 512);
    }

    // Covers the two states before a binding: the host has no socket manager, and it has one whose
    // request is still open. Both must give -1 and leave the byte counter alone.
    void sendWithoutSocketsFails()
    {
        TestHost host;
        Participant participant(&host);
        participant.connectPeer(joinPayload({40000, 40001, 40002}, {40000, 40001, 40002}));
        const char data[4] = {};
        QCOMPARE(participant.sendAudio(data, 4), -1);
        QCOMPARE(participant.sendControl(data, 4), -1);
        QCOMPARE(participant.audioBytesSent(), 0);

        // Requested but not yet bound: still nothing goes out.
        FakeStunServer stun;
        // Without an answer the request stays open, which holds the sockets in the unbound state
        // while the sends below run.
        stun.setBehaviour(FakeStunServer::Silent);
        SocketManager sockets;
        sockets.setUpnpDiscover(&FakeInternetGateway::noGateway);
        sockets.setStunServer(QStringLiteral("127.0.0.1"), stun.port());
        host.sockets = &sockets;
        sockets.request();
        QCOMPARE(participant.sendAudio(data, 4), -1);
        QCOMPARE(participant.sendVideo(data, 4), -1);
        QCOMPARE(participant.sendControl(data, 4), -1);
        // Ends the open request before the local objects it uses are destroyed.
        sockets.cancel();
    }

    void sendsRaceSocketReplacement()
    {
        // A video thread and the audio path keep sending while the GUI thread replaces
        // and closes the sockets: every send sees a whole socket or none.
        FakeStunServer stun;
        SocketManager sockets;
        sockets.setUpnpDiscover(&FakeInternetGateway::noGateway);
        sockets.setStunServer(QStringLiteral("127.0.0.1"), stun.port());
        TestHost host;
        host.sockets = &sockets;
        Participant participant(&host);
        participant.connectPeer(joinPayload({9, 9, 9}, {9, 9, 9}));

        // Read by both sender threads and written by this one, hence atomic.
        std::atomic<bool> stop{false};
        const QByteArray data(512, 'x');
        // Returns an unstarted thread that sends without pause until stop is set. The flag video
        // is captured by value because the parameter is gone by the time the thread runs; the
        // other captures are references, so participant and data must outlive the threads.
        auto sender = [&](bool video) {
            return QThread::create([&, video] {
                while (!stop)
                    video ? participant.sendVideo(data.constData(), data.size())
                          : participant.sendAudio(data.constData(), data.size());
            });
        };
        // Declared after the participant and the data, so the thread objects are destroyed before
        // what they use.
        QScopedPointer<QThread> audioThread(sender(false)), videoThread(sender(true));
        audioThread->start();
        videoThread->start();
        QSignalSpy binded(&sockets, &SocketManager::binded);
        // Even rounds cancel after a millisecond, odd rounds wait for the binding, ten of each.
        // Every round ends with closeSockets, so the senders meet absent, unbound, bound and
        // closing sockets.
        for (int i = 0; i < 20; ++i) {
            sockets.request();
            QThread::msleep(1);
            if (i % 2 == 0)
                sockets.cancel(); // unbound sockets replaced
            else
                QVERIFY(binded.wait(5000)); // bound sockets in use
            sockets.closeSockets();
        }
        // Has to come before the waits, as the sender loops have no other way out.
        stop = true;
        QVERIFY(audioThread->wait(5000));
        QVERIFY(videoThread->wait(5000));
        // Shows that some audio really went out while the sockets changed; otherwise the race
        // would not have been exercised.
        QVERIFY(participant.audioBytesSent() > 0);
    }

    // A port must be a JSON number, whole and from 1 to 65535; anything else becomes 0 instead of
    // being rounded, parsed or wrapped.
    void portsFromTheService_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("port");

        QTest::newRow("number") << QJsonValue(50000) << 50000;
        QTest::newRow("highest") << QJsonValue(65535) << 65535;
        QTest::newRow("lowest") << QJsonValue(1) << 1;
        QTest::newRow("text") << QJsonValue("50000") << 0;
        QTest::newRow("fraction") << QJsonValue(50000.5) << 0;
        QTest::newRow("zero") << QJsonValue(0) << 0;
        // Cast straight to 16 bits, -5 would become the plausible port 65531, so the range has to
        // be checked first.
        QTest::newRow("negative") << QJsonValue(-5) << 0;
        QTest::newRow("too large") << QJsonValue(65536) << 0;
        // Far beyond any integer type. Converting such a double to an integer is undefined
        // behaviour, so the range check must come before the conversion.
        QTest::newRow("huge") << QJsonValue(1e300) << 0;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0;
    }

    void portsFromTheService()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, port);
        // All six ports differ, so a value in the result shows both the endpoint and the kind it
        // came from.
        QJsonObject payload = joinPayload({1, 2, 3}, {4, 5, 6});
        payload.remove(QStringLiteral("public_address")); // local endpoint, as no address is known
        if (value.isUndefined())
            payload.remove(QStringLiteral("local_video_port"));
        else
            payload[QStringLiteral("local_video_port")] = value;
        Participant participant;
        participant.connectPeer(payload);
        QCOMPARE(participant.address(), QStringLiteral("127.0.0.3"));
        // The neighbouring ports keep their values: one bad port neither spoils the others nor
        // stops the connection.
        QCOMPARE(participant.audioPort(), 4);
        QCOMPARE(participant.videoPort(), port);
        QCOMPARE(participant.controlPort(), 6);
    }

    // Mask 6 is binary 110 and mask 2 is 010. H.264 goes with the bit worth 2, which both have;
    // stereo needs the bit worth 4, which only 6 has.
    void capabilitiesFollowThePeerVersion_data()
    {
        QTest::addColumn<QJsonValue>("version");
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("h264");
        QTest::addColumn<bool>("stereo");

        QTest::newRow("both") << QJsonValue("3.9.0") << 6 << true << true;
        QTest::newRow("H.264 only") << QJsonValue("3.8.0") << 2 << true << false;
        QTest::newRow("unknown version") << QJsonValue("1.0.0") << 0 << false << false;
        QTest::newRow("no version") << QJsonValue(QJsonValue::Undefined) << 0 << false << false;
    }

    void capabilitiesFollowThePeerVersion()
    {
        QFETCH(QJsonValue, version);
        QFETCH(int, mask);
        QFETCH(bool, h264);
        QFETCH(bool, stereo);
        TestHost host;
        Participant participant(&host);
        QJsonObject payload = joinPayload({1, 2, 3}, {4, 5, 6});
        payload[QStringLiteral("version")] = version;
        participant.connectPeer(payload);
        QCOMPARE(participant.capabilities(), mask);
        QCOMPARE(participant.hasCapability(Participant::decodesH264), h264);
        QCOMPARE(participant.hasCapability(Participant::acceptsStereo), stereo);
    }

    // The stereo flag counts only as a JSON boolean: a missing key and the text "true" both give
    // false.
    void joinPayloadFields()
    {
        Participant participant;
        QSignalSpy id(&participant, &Participant::idChanged);
        QJsonObject payload = joinPayload({1, 2, 3}, {4, 5, 6});
        participant.connectPeer(payload);
        QCOMPARE(participant.id(), QStringLiteral("u-2"));
        QCOMPARE(participant.name(), QStringLiteral("Peer"));
        QVERIFY(participant.stereo());
        QCOMPARE(id.count(), 0); // nobody observes it yet

        Participant other;
        payload.remove(QStringLiteral("stereo"));
        other.connectPeer(payload);
        QVERIFY(!other.stereo());
        payload[QStringLiteral("stereo")] = "true";
        other.connectPeer(payload);
        QVERIFY(!other.stereo());
    }

    void sendersAreMatchedAsAddresses_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<int>("senderPort");
        QTest::addColumn<bool>("matches");

        QTest::newRow("same") << "10.0.0.1"
                              << "10.0.0.1" << 5000 << true;
        QTest::newRow("IPv4-mapped sender") << "10.0.0.1"
                                            << "::ffff:10.0.0.1" << 5000 << true;
        QTest::newRow("longer address") << "10.0.0.1"
                                        << "10.0.0.12" << 5000 << false;
        QTest::newRow("other port") << "10.0.0.1"
                                    << "10.0.0.1" << 5001 << false;
        // A peer without an address matches nobody, even when the port is right.
        QTest::newRow("empty peer address") << ""
                                            << "10.0.0.1" << 5000 << false;
        QTest::newRow("IPv6") << "2001:db8::1"
                              << "2001:db8::1" << 5000 << true;
        QTest::newRow("IPv6 prefix") << "2001:db8::1"
                                     << "2001:db8::10" << 5000 << false;
    }

    void sendersAreMatchedAsAddresses()
    {
        QFETCH(QString, peer);
        QFETCH(QString, sender);
        QFETCH(int, senderPort);
        QFETCH(bool, matches);
        Participant participant;
        // The same port for audio, video and control lets one row check all three predicates.
        QJsonObject payload = joinPayload({5000, 5000, 5000}, {5000, 5000, 5000});
        payload.remove(QStringLiteral("public_address"));
        payload[QStringLiteral("local_address")] = peer;
        participant.connectPeer(payload);
        const QHostAddress address(sender);
        QCOMPARE(participant.isAudioSender(address, quint16(senderPort)), matches);
        QCOMPARE(participant.isVideoSender(address, quint16(senderPort)), matches);
        QCOMPARE(participant.isControlSender(address, quint16(senderPort)), matches);
    }

    void receivedAudioIsStoredOrDroppedWhole()
    {
        Participant participant;
        RingBuffer* ring = participant.receiveBuffer();
        // Leaves exactly 500 bytes free, 12 too few for the 512-byte block that follows.
        QByteArray filler(Participant::ringCapacity - 500, 'f');
        QCOMPARE(ring->write(filler.constData(), filler.size()), filler.size());
        const QByteArray block(512, 'b');
        participant.receiveAudio(block.constData(), block.size());
        QCOMPARE(ring->freeSpace(), 500); // nothing written
        // The counter covers what arrived, not what was stored: the dropped block counts too, so
        // the total below is 512 + 256 = 768, while free space falls only from 500 to 244.
        QCOMPARE(participant.audioBytesReceived(), 512);
        participant.receiveAudio(block.constData(), 256);
        QCOMPARE(ring->freeSpace(), 244);
        QCOMPARE(participant.audioBytesReceived(), 768);
    }

    void byteCountersDoNotWrap()
    {
        // More than 2^31 bytes: about three hours of stereo audio.
        Participant participant;
        const QByteArray block(Participant::ringCapacity, 'b');
        // Nothing reads the ring, so once it is full the blocks are dropped, but they still have
        // to be counted.
        for (int i = 0; i < 65540; ++i)
            participant.receiveAudio(block.constData(), block.size());
        // The cast comes before the multiplication, as the product would overflow an int.
        QCOMPARE(participant.audioBytesReceived(), qint64(65540) * Participant::ringCapacity);
    }

    // The frame's width serves as its number. Six frames go into queues of five, so width 1 is
    // pushed out and widths 2 to 6 come back in the order they went in.
    void frameQueuesKeepTheNewestFive()
    {
        Participant participant;
        // Taking from an empty queue returns an invalid frame at once instead of waiting.
        QVERIFY(!participant.takeOutgoingFrame().isValid());
        QVERIFY(!participant.takeReceivedFrame().isValid());
        for (int i = 1; i <= 6; ++i) {
            QVideoFrame frame(QImage(i, 1, QImage::Format_RGB32));
            participant.pushOutgoingFrame(frame);
            participant.pushReceivedFrame(frame);
        }
        for (int expected = 2; expected <= 6; ++expected) {
            QVERIFY(participant.hasOutgoingFrames());
            QCOMPARE(participant.takeOutgoingFrame().width(), expected);
            QVERIFY(participant.hasReceivedFrames());
            QCOMPARE(participant.takeReceivedFrame().width(), expected);
        }
        QVERIFY(!participant.hasOutgoingFrames());
        QVERIFY(!participant.hasReceivedFrames());
    }

    void videoDatagramQueueIsBounded_data()
    {
        QTest::addColumn<int>("pushed");
        QTest::addColumn<int>("kept");

        QTest::newRow("a thousand") << 1000 << 1000;
        QTest::newRow("at the bound") << Participant::maxQueuedDatagrams << Participant::maxQueuedDatagrams;
        QTest::newRow("beyond the bound")
            << Participant::maxQueuedDatagrams + 10 << Participant::maxQueuedDatagrams;
    }

    // Each record carries its own number, so the test can tell which records survived as well as
    // how many.
    void videoDatagramQueueIsBounded()
    {
        QFETCH(int, pushed);
        QFETCH(int, kept);
        Participant participant;
        QByteArray record(VideoDatagram::size, '\0');
        QVERIFY(!participant.takeVideoDatagram(record.data()));
        for (int i = 0; i < pushed; ++i) {
            // The number is stored as zero-terminated text at the start of a full-size record, so
            // reading the record back as a C string gives just the digits.
            const QByteArray number = QByteArray::number(i);
            std::copy(number.begin(), number.end(), record.begin());
            record[number.size()] = '\0';
            // A push beyond the bound still succeeds: room is made by dropping the oldest record,
            // not by refusing the new one.
            QVERIFY(participant.pushVideoDatagram(record.constData(), record.size()));
        }
        int count = 0;
        QByteArray first;
        while (participant.hasVideoDatagrams()) {
            // No length is passed, so the caller's buffer must hold VideoDatagram::size bytes.
            QVERIFY(participant.takeVideoDatagram(record.data()));
            if (count++ == 0)
                first = QByteArray(record.constData());
        }
        QCOMPARE(count, kept);
        // With ten records too many, pushed - kept is 10: records 0 to 9 are gone and the first
        // one taken is number 10.
        QCOMPARE(first, QByteArray::number(pushed - kept)); // the oldest went first
    }

    // Only a length of exactly VideoDatagram::size is accepted. Records are taken out without a
    // length, so a shorter or longer one could not be told apart later.
    void videoDatagramQueueKeepsWholeDatagramsOnly_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("empty") << 0;
        QTest::newRow("short") << 200;
        QTest::newRow("one byte short") << VideoDatagram::size - 1;
        QTest::newRow("one byte long") << VideoDatagram::size + 1;
    }

    void videoDatagramQueueKeepsWholeDatagramsOnly()
    {
        QFETCH(int, length);
        Participant participant;
        const QByteArray bytes(length, 'v');
        QVERIFY(!participant.pushVideoDatagram(bytes.constData(), length));
        QVERIFY(!participant.hasVideoDatagrams());
    }

    // The average is the sum of the kept samples divided by 10, plus the time the receive ring
    // needs to play out, limited to the range of int.
    void latencyHistory()
    {
        Participant participant;
        QSignalSpy changed(&participant, &Participant::averageLatencyChanged);
        for (qint64 sample : {100, 100, 100})
            participant.addLatencySample(sample);
        QCOMPARE(participant.averageLatency(), 30); // the divisor is always 10
        for (qint64 sample : {40, 60, 80})
            participant.addLatencySample(sample);
        // Only the last five samples are kept, so the sixth pushes out the first 100. The sum is
        // 100 + 100 + 40 + 60 + 80 = 380, which gives 38.
        QCOMPARE(participant.latencyHistory(), QList<qint64>({100, 100, 40, 60, 80}));
        QCOMPARE(participant.averageLatency(), 38);
        // One signal per added sample.
        QCOMPARE(changed.count(), 6);

        // 960 bytes waiting in the receive ring add 10 ms.
        const QByteArray queued(960, 0);
        participant.receiveBuffer()->write(queued.constData(), queued.size());
        QCOMPARE(participant.averageLatency(), 48);

        // Even after division by 10 this sample is far above the largest int, so the result must
        // be clamped, not truncated.
        participant.addLatencySample(std::numeric_limits<qint64>::max() / 8);
        // Empties the ring again, so the values checked from here on come from the samples alone.
        QCOMPARE(participant.receiveBuffer()->read(const_cast<char*>(queued.data()), 960), 960);
        QCOMPARE(participant.averageLatency(), std::numeric_limits<int>::max());

        // Samples at both ends of the range saturate instead of overflowing.
        for (int i = 0; i < 5; ++i)
            participant.addLatencySample(std::numeric_limits<qint64>::min());
        QCOMPARE(participant.averageLatency(), std::numeric_limits<int>::min());
    }

    // The setters differ: setConnected and setVolumeMeter signal only a real change, whereas
    // setGain signals on every call, even with the same value.
    void propertySignals()
    {
        Participant participant;
        QSignalSpy connected(&participant, &Participant::connectedChanged);
        QSignalSpy gain(&participant, &Participant::gainChanged);
        QSignalSpy meter(&participant, &Participant::volumeMeterChanged);
        participant.setConnected(false);
        QCOMPARE(connected.count(), 0);
        participant.setConnected(true);
        participant.disconnectPeer();
        // One signal for the change to true and one for disconnectPeer; the earlier
        // setConnected(false) changed nothing.
        QCOMPARE(connected.count(), 2);
        participant.setGain(1.0f);
        participant.setGain(1.0f);
        QCOMPARE(gain.count(), 2);
        QObject item;
        participant.setVolumeMeter(&item);
        participant.setVolumeMeter(&item);
        QCOMPARE(meter.count(), 1);
        participant.setRoute(Participant::Right);
        QCOMPARE(participant.route(), 2);
    }

    void videoThreadsRunUntilTheParticipantGoes()
    {
        TestHost host;
        host.withVideoThreads = true;
        // Held by pointer so that the participant can be destroyed at a chosen moment while the
        // host still exists.
        auto participant = std::make_unique<Participant>(&host);
        participant->connectPeer(joinPayload({1, 2, 3}, {4, 5, 6}));
        // connectPeer asks the host for one sender and one receiver.
        QCOMPARE(host.threads.size(), 2);
        for (QThread* thread : host.threads) {
            QVERIFY(thread->isRunning());
            // Without a parent no QObject tree deletes the threads, so the participant has to do
            // it itself.
            QCOMPARE(thread->parent(), nullptr);
        }
        participant.reset(); // stops and deletes them; the sanitizer would see a leak or a hang
    }
};

// Provides a QCoreApplication, whose event loop the sockets and QSignalSpy::wait need, without
// requiring a display.
QTEST_GUILESS_MAIN(ParticipantTest)
#include "ParticipantTest.moc"
