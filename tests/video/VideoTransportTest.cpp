/*
 * Checks video transport over loopback UDP, from a frame pushed into a Participant to a decoded
 * picture at the other end. One test puts a bare socket in the peer's place, where PeerInbox
 * reassembles and decodes what arrives; another joins two sessions whose datagrams are moved by
 * audio kernels that a timer drives. The sender and receiver threads are looked up as children of
 * the participant, and their ends are checked too. The waits run the event loop, which delivers
 * socket reads, timers and queued signals.
 */
#include "audio/AudioKernel.h"
#include "session/Participant.h"
#include "support/TestAudioSession.h"
#include "video/VideoChunkHeader.h"
#include "video/VideoDatagram.h"
#include "video/VideoEncoder.h"
#include "video/VideoReassembler.h"
#include "video/VideoReceiver.h"
#include "video/VideoSender.h"

#include <QElapsedTimer>
#include <QImage>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QVideoFrame>
#include <QtTest>
#include <memory>
#include <vector>

namespace {

// One flat colour is enough, as the tests compare the size of the decoded pictures and not their
// content.
QVideoFrame testFrame(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(30, 90, 200));
    return QVideoFrame(image);
}

// What a peer socket received from a sender, datagram by datagram.
struct PeerInbox
{
    QList<QByteArray> datagrams;
    // Milliseconds on the clock passed to read, one entry for each keep-alive.
    QList<qint64> keepAliveTimes;
    QList<QImage> pictures;
    // Grows in step with pictures: one entry for each picture completed.
    QList<int> kinds;
    VideoReassembler reassembler;
    // One instance decodes all pictures of an inbox, since an H.264 picture may refer to earlier
    // ones.
    VideoEncoder decoder;

    void read(QUdpSocket& socket, const QElapsedTimer& clock)
    {
        // Drains the socket, because QUdpSocket does not emit readyRead again while an earlier
        // datagram is left unread.
        while (socket.hasPendingDatagrams()) {
            // The limit lies above the expected 1500 bytes, so that an oversized datagram shows
            // its excess in the size check and is not cut to a passing length.
            const QByteArray datagram = socket.receiveDatagram(4096).data();
            datagrams.append(datagram);
            // A keep-alive is a datagram of full size with nothing but zero bytes.
            if (datagram == QByteArray(VideoDatagram::size, '\0'))
                keepAliveTimes.append(clock.elapsed());
            // True once a datagram completes a picture; until then the chunks gather in the
            // reassembler.
            if (reassembler.add(datagram.constData(), datagram.size())) {
                kinds.append(reassembler.pictureKind());
                const int coding = reassembler.pictureKind() == VideoChunkHeader::h264 ? VideoEncoder::h264
                                                                                       : VideoEncoder::jpeg;
                pictures.append(decoder.decode(reassembler.picture(), coding));
            }
        }
    }
};

} // namespace

class VideoTransportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The sender against a plain loopback socket in the peer's place: every
    // datagram is 1500 bytes, pictures go as H.264 or JPEG by the peer's
    // capability, keep-alives about once a second; the sender ends with the
    // peer's connection, the receiver only with the session.
    void senderToPeerSocket_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("kind");
        QTest::newRow("peer decodes H.264") << "h264" << int(VideoChunkHeader::h264);
        QTest::newRow("peer without H.264: JPEG") << "mono" << int(VideoChunkHeader::jpeg);
    }

    void senderToPeerSocket()
    {
        QFETCH(QString, version);
        QFETCH(int, kind);
        TestAudioSession session;
        QVERIFY(session.bind());
        session.setVideoThreads(true);
        QUdpSocket peerSocket;
        // Port 0 lets the system choose a free port, which addPeer then gets through localPort.
        QVERIFY(peerSocket.bind(QHostAddress("127.0.0.5"), 0));
        QElapsedTimer clock;
        clock.start();
        Participant* peer = session.addPeer("127.0.0.5", 9, peerSocket.localPort(), false, version);
        auto* sender = peer->findChild<VideoSender*>();
        auto* receiver = peer->findChild<VideoReceiver*>();
        QVERIFY(sender && receiver);
        QVERIFY(sender->isRunning() && receiver->isRunning());

        PeerInbox inbox;
        // Runs inside the waits below, on this thread, so the inbox needs no lock.
        QObject::connect(&peerSocket, &QUdpSocket::readyRead, [&] { inbox.read(peerSocket, clock); });
        for (int i = 0; i < 3; ++i)
            peer->pushOutgoingFrame(testFrame(320, 240));
        QTRY_VERIFY_WITH_TIMEOUT(!inbox.pictures.isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(inbox.keepAliveTimes.size() >= 2, 20000);
        // Nothing runs the event loop between here and the keep-alive count, so both describe the
        // same moment. With an interval of 1000 ms, 2500 ms elapsed allow 2500 / 1000 + 1 = 3
        // keep-alives, the extra one being for a send right at the start.
        const qint64 elapsed = clock.elapsed();

        for (const QByteArray& datagram : qAsConst(inbox.datagrams))
            QCOMPARE(datagram.size(), VideoDatagram::size);
        for (int pictureKind : qAsConst(inbox.kinds))
            QCOMPARE(pictureKind, kind);
        for (const QImage& picture : qAsConst(inbox.pictures))
            QCOMPARE(picture.size(), QSize(320, 240));
        // Never more often than once a second.
        QVERIFY2(inbox.keepAliveTimes.size() <= elapsed / VideoSender::keepAliveIntervalMs + 1,
            qPrintable(
                QStringLiteral("%1 keep-alives in %2 ms").arg(inbox.keepAliveTimes.size()).arg(elapsed)));

        peer->disconnectPeer();
        QTRY_VERIFY_WITH_TIMEOUT(sender->isFinished(), 5000);
        // Checked while the session is still active, to show that disconnecting the peer ended the
        // sender alone.
        QVERIFY(receiver->isRunning());
        session.setActive(false);
        QTRY_VERIFY_WITH_TIMEOUT(receiver->isFinished(), 5000);
    }

    void bothThreadsEndWithTheSession()
    {
        TestAudioSession session;
        QVERIFY(session.bind());
        session.setVideoThreads(true);
        Participant* peer = session.addPeer("127.0.0.5", 9, 9);
        auto* sender = peer->findChild<VideoSender*>();
        auto* receiver = peer->findChild<VideoReceiver*>();
        QVERIFY(sender && receiver);
        // The peer is not disconnected first, so here the session's end alone must stop the sender
        // as well.
        session.setActive(false);
        QTRY_VERIFY_WITH_TIMEOUT(sender->isFinished() && receiver->isFinished(), 5000);
    }

    // Two sessions on loopback, each with the other as its peer and an audio
    // kernel moving the datagrams: frames queued on one side come out decoded on
    // the other, at their size, while the audio goes on flowing.
    void pictureTravelsBetweenTwoSessions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("H.264") << "h264";
        QTest::newRow("JPEG") << "mono";
    }

    void pictureTravelsBetweenTwoSessions()
    {
        QFETCH(QString, version);
        TestAudioSession a, b;
        QVERIFY(a.bind());
        QVERIFY(b.bind());
        a.setVideoThreads(true);
        b.setVideoThreads(true);
        // Each side is given the other's bound ports, so both sessions must be bound before either
        // peer is added.
        Participant* bAtA = a.addPeer("127.0.0.1", b.audioPort(), b.videoPort(), false, version);
        Participant* aAtB = b.addPeer("127.0.0.1", a.audioPort(), a.videoPort(), false, version);
        AudioKernel kernelA, kernelB;
        // Owns the self participants, of which the kernels get plain pointers.
        std::vector<std::unique_ptr<Participant>> selves;
        for (AudioKernel* kernel : {&kernelA, &kernelB}) {
            kernel->setSampleRate(48000);
            selves.push_back(std::make_unique<Participant>());
            kernel->setSelfParticipant(selves.back().get());
        }
        kernelA.setSessionSource(&a);
        kernelB.setSessionSource(&b);
        std::vector<int16_t> input(256, 1000), output(256);
        QTimer blocks;
        // Asks for up to 1000 blocks a second, where real time at 48000 Hz needs 48000 / 128 =
        // 375.
        blocks.setInterval(1);
        QObject::connect(&blocks, &QTimer::timeout, [&] {
            kernelA.processSession(output.data(), input.data(), 128, 1);
            kernelB.processSession(output.data(), input.data(), 128, 1);
        });
        blocks.start();

        auto* receiver = aAtB->findChild<VideoReceiver*>();
        QVERIFY(receiver);
        // Context object living in the test's thread: the signal comes from the receiver's thread,
        // and without a context the lambda would run there and change sizes while the test reads
        // it.
        QObject here;
        QList<QSize> sizes; // queued to this thread
        QObject::connect(receiver, &VideoReceiver::pictureReceived, &here,
            [&](int width, int height, int) { sizes.append(QSize(width, height)); });
        int pushed = 0;
        QTimer frames;
        frames.setInterval(100);
        // Frames keep coming until three pictures have arrived, so a single lost datagram does not
        // fail the test.
        QObject::connect(&frames, &QTimer::timeout, [&] {
            bAtA->pushOutgoingFrame(testFrame(640, 480));
            ++pushed;
        });
        frames.start();
        QTRY_VERIFY_WITH_TIMEOUT(sizes.size() >= 3, 30000);
        frames.stop();
        for (const QSize& size : qAsConst(sizes))
            QCOMPARE(size, QSize(640, 480));
        // Checked in both directions, although pictures travel only from a to b.
        QVERIFY(aAtB->audioBytesReceived() > 0);
        QVERIFY(bAtA->audioBytesReceived() > 0);
        // The timer stops first, so that no block is processed while the kernels are detached from
        // their sessions.
        blocks.stop();
        kernelA.setSessionSource(nullptr);
        kernelB.setSessionSource(nullptr);
    }
};

QTEST_MAIN(VideoTransportTest)
#include "VideoTransportTest.moc"
