/*
 * Drives an AudioKernel block by block, on the test thread or a second one, and checks what it
 * plays, sends, receives and records. The pure sample arithmetic (gain, mix, test tone) is checked
 * with exact numbers. The session tests build a kernel around a TestAudioSession, send real UDP
 * datagrams over loopback and read the result from the shared output buffer, the peers' counters
 * and their rings. A datagram sent by a test has an effect only once a later processSession call
 * takes it in, so the order is send, run a block, then compare. Two further tests replace a meter
 * or the self participant while a second thread is inside a block.
 */
#include "audio/AudioKernel.h"

#include "audio/LevelMeter.h"
#include "audio/RecordingSink.h"
#include "audio/SRConverter.h"
#include "session/Participant.h"
#include "session/RingBuffer.h"
#include "support/TestAudioSession.h"
#include "video/VideoDatagram.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

namespace {
// Frames in one wire datagram as well as the usual block size here, so a mono datagram is 128 * 2
// = 256 bytes and a stereo one 512. The 256-frame rows show that the datagram size stays the same
// when the stream's block is larger.
constexpr int block = 128;

// Interleaved samples, starting from zeros. The right value is used only for two channels: mono
// ignores it, and with any higher count the channels after the first stay zero.
std::vector<int16_t> constantBlock(int frames, int channels, int16_t left, int16_t right)
{
    std::vector<int16_t> samples(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        samples[size_t(i) * channels] = left;
        if (channels == 2)
            samples[size_t(i) * 2 + 1] = right;
    }
    return samples;
}

QByteArray wireBlock(int channels, int16_t value)
{
    const std::vector<int16_t> samples = constantBlock(block, channels, value, value);
    // This QByteArray constructor makes a deep copy, which is needed because the vector dies on
    // return. The samples go out in the machine's own byte order.
    return QByteArray(reinterpret_cast<const char*>(samples.data()), int(samples.size() * 2));
}

// A meter whose levels take their time, so that a test can act while a block runs.
class SlowMeter : public QObject, public LevelMeterSource
{
public:
    struct Levels : LevelMeter
    {
        void process(const int16_t*, int, int) override
        {
            // Raised before the sleep and lowered after it, so a true value means that a block is
            // still using this object. The count goes up once per block, which lets a test prove
            // that a later block did not come here.
            inside = true;
            ++blocks;
            QThread::msleep(static_cast<unsigned long>(sleepMs));
            inside = false;
        }
        int sleepMs = 150;
        // Atomic because the audio thread writes these while the test thread polls them. The sleep
        // time can be a plain int, since the constructor sets it before a thread is started.
        std::atomic<bool> inside{false};
        std::atomic<int> blocks{0};
    };
    explicit SlowMeter(int ms = 150) { levels->sleepMs = ms; }
    std::shared_ptr<LevelMeter> levelMeter() const override { return levels; }

    // Must stay declared before the two references below: members are initialised in declaration
    // order, and the references bind to fields of this object.
    std::shared_ptr<Levels> levels = std::make_shared<Levels>();
    std::atomic<bool>& inside = levels->inside;
    std::atomic<int>& blocks = levels->blocks;
};
// Stands in for the recorder: it hands out two real rings and counts the calls, so a test can
// compare the recorded samples and see how often a block flushed or fed the analyser.
class FakeRecordingSink : public RecordingSink
{
public:
    void setSampleRate(int value) override { rate = value; }
    bool isRecording() override { return recording; }
    RingBuffer* soloRing() override { return &solo; }
    RingBuffer* sessionRing() override { return &session; }
    void flush() override { ++flushes; }
    void addToAnalyser(const int16_t*, const int16_t*, int frames) override { analysed += frames; }

    bool recording = true;
    int rate = 0;
    int flushes = 0;
    int analysed = 0;
    RingBuffer solo{48000};
    RingBuffer session{48000};
};

// Takes out everything the ring holds. The ring counts in bytes and a sample has two, hence the
// division and the multiplication. Since the ring is empty afterwards, a later available() of 0
// shows that nothing new was written.
std::vector<int16_t> drain(RingBuffer& ring)
{
    std::vector<int16_t> samples(size_t(ring.available() / 2));
    ring.read(samples.data(), int(samples.size() * 2));
    return samples;
}
} // namespace

// Each test function, and each data row of one, starts without a kernel: makeKernel() builds the
// fixture where it is wanted, and cleanup() takes it down again. Tests of the kernel alone use a
// local AudioKernel instead.
class AudioKernelTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestAudioSession> session;
    std::unique_ptr<AudioKernel> kernel;
    std::unique_ptr<Participant> self;
    // Interleaved stereo, reused by every block, so it holds only the latest one. The 2048 samples
    // have room for 1024 frames; the largest block run here is 256 frames, or 512 samples.
    std::vector<int16_t> output = std::vector<int16_t>(2048);

    // Pass false for tests that exchange no datagrams and so need no sockets. The kernel is given
    // plain pointers to the session and the self participant, which this fixture keeps owning.
    void makeKernel(bool bound = true)
    {
        session = std::make_unique<TestAudioSession>();
        if (bound)
            QVERIFY(session->bind());
        kernel = std::make_unique<AudioKernel>();
        kernel->setSampleRate(48000);
        kernel->setSessionSource(session.get());
        self = std::make_unique<Participant>();
        kernel->setSelfParticipant(self.get());
    }

    // One silent block: what a peer that just connected left in the socket and
    // its ring is stale and goes now, so that what a test sends next is heard.
    void settle() { kernel->processSession(output.data(), nullptr, block, 0); }

    // Blocks of constant input through the session path.
    void runBlocks(int count, int channels, int16_t left = 0, int16_t right = 0, int frames = block)
    {
        for (int b = 0; b < count; ++b) {
            std::vector<int16_t> input = constantBlock(frames, std::max(channels, 1), left, right);
            kernel->processSession(output.data(), channels ? input.data() : nullptr, frames, channels);
        }
    }

    // Waits up to 200 ms for the first datagram, then takes all that are queued. If none comes the
    // list is empty, which is how a test for silence on the wire gets its answer.
    static QList<QByteArray> received(QUdpSocket& socket)
    {
        QList<QByteArray> datagrams;
        socket.waitForReadyRead(200);
        while (socket.hasPendingDatagrams())
            datagrams << socket.receiveDatagram().data();
        return datagrams;
    }

    void sendToKernel(QUdpSocket& from, const QByteArray& data)
    {
        QCOMPARE(
            from.writeDatagram(data, QHostAddress::LocalHost, session->audioPort()), qint64(data.size()));
        // Runs the event loop for a moment so that the datagram has crossed loopback before the
        // caller runs the block that should read it.
        QTest::qWait(20);
    }

private Q_SLOTS:
    // Qt Test calls this after every test function and data row, even a failed one. The kernel
    // goes first because it points at the other two; leaving it to the members' own destruction
    // would free the self participant before the kernel.
    void cleanup()
    {
        kernel.reset();
        self.reset();
        session.reset();
    }

    void applyGain_data()
    {
        QTest::addColumn<int>("sample");
        QTest::addColumn<float>("gain");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("expected");
        QTest::newRow("unity") << 12345 << 1.0f << 1 << 12345;
        // Gain does not saturate: 30000 * 1.5 = 45000, and 45000 - 65536 = -20536.
        QTest::newRow("1.5 wraps") << 30000 << 1.5f << 1 << -20536;
        // The product is cut, not rounded down: -3 * 0.5 = -1.5 becomes -1, where a floor or an
        // arithmetic shift would give -2.
        QTest::newRow("half of -3 cuts toward zero") << -3 << 0.5f << 2 << -1;
        QTest::newRow("half of 3") << 3 << 0.5f << 2 << 1;
        QTest::newRow("muted") << -32768 << 0.0f << 1 << 0;
        QTest::newRow("1.5 of -32768 wraps") << -32768 << 1.5f << 2 << 16384;
        // A gain of 0.5 would give 15000; the unchanged value shows that a block with three
        // channels is left alone.
        QTest::newRow("three channels untouched") << 30000 << 0.5f << 3 << 30000;
    }

    void applyGain()
    {
        QFETCH(int, sample);
        QFETCH(float, gain);
        QFETCH(int, channels);
        QFETCH(int, expected);
        std::vector<int16_t> samples(size_t(4 * channels), int16_t(sample));
        AudioKernel::applyGain(samples.data(), 4, channels, gain);
        for (int16_t s : samples)
            QCOMPARE(int(s), expected);
    }

    void mixByRoute_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("route");
        QTest::addColumn<int>("left"); // the participant's samples (mono: left only)
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("mixLeft"); // the mix starts at 100 / -100
        QTest::addColumn<int>("mixRight");
        // With route 0 each stereo channel is added to its own side: 100 + 1000 and -100 + 2000.
        QTest::newRow("stereo both") << 2 << 0 << 1000 << 2000 << 1100 << 1900;
        // A one-sided route folds stereo to mono by halving the sum, and that sum needs more than
        // 16 bits: (32767 + 32767) / 2 = 32767. Adding it to the mix then wraps, 32867 - 65536 =
        // -32669, while the other side keeps its -100.
        QTest::newRow("stereo left, full scale") << 2 << 1 << 32767 << 32767 << 32767 + 100 - 65536 << -100;
        // The sum is -65535, and its half, -32767.5, is cut toward zero to -32767. With the 100
        // already in the mix the result is -32667, which fits without wrapping.
        QTest::newRow("stereo left, most negative") << 2 << 1 << -32768 << -32767 << -32767 + 100 << -100;
        // (-3 + 0) / 2 is cut to -1, so the right side goes from -100 to -101.
        QTest::newRow("stereo right, odd sum cut toward zero") << 2 << 2 << -3 << 0 << 100 << -101;
        QTest::newRow("mono both") << 1 << 0 << 500 << 0 << 600 << 400;
        QTest::newRow("mono left") << 1 << 1 << 500 << 0 << 600 << -100;
        QTest::newRow("mono right") << 1 << 2 << 500 << 0 << 100 << 400;
        // A route outside 0 to 2 adds nothing to either side, whether it is too large or negative.
        QTest::newRow("stereo unknown route") << 2 << 3 << 500 << 500 << 100 << -100;
        QTest::newRow("mono unknown route") << 1 << -1 << 500 << 0 << 100 << -100;
    }

    void mixByRoute()
    {
        QFETCH(int, channels);
        QFETCH(int, route);
        QFETCH(int, left);
        QFETCH(int, right);
        QFETCH(int, mixLeft);
        QFETCH(int, mixRight);
        std::vector<int16_t> mix = constantBlock(8, 2, 100, -100);
        const std::vector<int16_t> peer = constantBlock(8, channels, int16_t(left), int16_t(right));
        AudioKernel::mixInto(mix.data(), peer.data(), 8, channels, route);
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(int(mix[size_t(2 * i)]), mixLeft);
            QCOMPARE(int(mix[size_t(2 * i + 1)]), mixRight);
        }
    }

    // The mix is a running 16-bit sum without a limiter: 30000 + 30000 = 60000, and 60000 - 65536
    // = -5536 on both sides. Adding clamping would change this expected value.
    void twoLoudParticipantsWrap()
    {
        std::vector<int16_t> mix(16, 0);
        const std::vector<int16_t> peer = constantBlock(8, 1, 30000, 0);
        AudioKernel::mixInto(mix.data(), peer.data(), 8, 1, Participant::LeftAndRight);
        AudioKernel::mixInto(mix.data(), peer.data(), 8, 1, Participant::LeftAndRight);
        QCOMPARE(int(mix[0]), -5536);
        QCOMPARE(int(mix[1]), -5536);
    }

    void outputTestTone()
    {
        AudioKernel tone;
        tone.setSampleRate(48000);
        std::vector<int16_t> out(2 * block);
        tone.processOutputTest(out.data(), block);
        // These values fit a 440 Hz sine at 48000 Hz whose first sample is already one step in:
        // 8191 * sin(2 * pi * 440 / 48000) is about 471.5, cut to 471. Both channels carry the
        // same sample.
        const int first[] = {471, 941, 1408, 1870, 2326};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(int(out[size_t(2 * i)]), first[i]);
            QCOMPARE(int(out[size_t(2 * i + 1)]), first[i]);
        }
        // The phase runs on across blocks; the peak is a quarter of full scale.
        int peak = 0;
        // One block is not enough to reach the crest: its nearest sample, the 27th, comes to about
        // 8190. Only a phase carried over from block to block lands on the top and gives 8191, so
        // a phase restarted with each block would fail here.
        for (int b = 0; b < 400; ++b) {
            tone.processOutputTest(out.data(), block);
            for (int16_t s : out)
                peak = std::max(peak, int(s));
        }
        QCOMPARE(peak, 8191);
    }

    void datagramLengths_data()
    {
        QTest::addColumn<int>("inputChannels");
        QTest::addColumn<bool>("stereoPeer");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("length");
        QTest::newRow("mono input, stereo peer") << 1 << true << 128 << 256;
        // The inputs are 1000 and -1000, so an average of the two channels would give 0. Expecting
        // 1000 in the mono datagram shows that the right channel is left out, not mixed in.
        QTest::newRow("stereo input, mono peer: left only") << 2 << false << 128 << 256;
        QTest::newRow("stereo input, stereo peer") << 2 << true << 128 << 512;
        // Without input a datagram still goes out for each 128 frames, in the short mono form even
        // though the peer takes stereo.
        QTest::newRow("no input: mono silence") << 0 << true << 128 << 256;
        QTest::newRow("256-frame stream, mono") << 1 << false << 256 << 256;
        QTest::newRow("256-frame stream, stereo") << 2 << true << 256 << 512;
    }

    void datagramLengths()
    {
        QFETCH(int, inputChannels);
        QFETCH(bool, stereoPeer);
        QFETCH(int, frames);
        QFETCH(int, length);
        makeKernel();
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress(QHostAddress::LocalHost), 0));
        session->addPeer("127.0.0.1", peer.localPort(), 9, stereoPeer);

        runBlocks(24, inputChannels, 1000, -1000, frames);
        const QList<QByteArray> datagrams = received(peer);
        // The 128-frame rows give 24 datagrams and the 256-frame rows 48, since a larger block is
        // split into several datagrams.
        QCOMPARE(datagrams.size(), 24 * frames / block); // one per 128 frames captured
        for (const QByteArray& datagram : datagrams)
            QCOMPARE(datagram.size(), length);

        // Settled audio: the left channel everywhere, the right one only in stereo.
        const auto* samples = reinterpret_cast<const int16_t*>(datagrams.last().constData());
        const int expectedLeft = inputChannels ? 1000 : 0;
        const int expectedRight = inputChannels == 2 ? -1000 : expectedLeft;
        for (int i = 0; i < block; ++i) {
            if (length == 512) {
                QVERIFY(std::abs(samples[2 * i] - expectedLeft) <= 10);
                QVERIFY(std::abs(samples[2 * i + 1] - expectedRight) <= 10);
            } else {
                QVERIFY(std::abs(samples[i] - expectedLeft) <= 10);
            }
        }
    }

    // A received datagram's length alone decides its format: 512 bytes make the peer stereo and
    // 256 make it mono. With other lengths neither the flag nor the byte count may move, so each
    // step is checked against both.
    void stereoFlagFollowsTheLength()
    {
        makeKernel();
        QUdpSocket peerSocket;
        QVERIFY(peerSocket.bind(QHostAddress(QHostAddress::LocalHost), 0));
        Participant* peer = session->addPeer("127.0.0.1", peerSocket.localPort());
        settle();
        const struct
        {
            QByteArray data;
            bool stereo;
            // A running total: 512, then 512 + 256 = 768, then 768 + 512 = 1280. Dropped datagrams
            // leave it as it was.
            int accepted; // bytes taken in so far
        } steps[] = {
            {wireBlock(2, 1), true, 512},
            {wireBlock(1, 1), false, 768},
            {QByteArray(255, '\1'), false, 768}, // odd lengths are dropped whole
            {QByteArray(300, '\1'), false, 768},
            {QByteArray(1024, '\1'), false, 768},
            {wireBlock(2, 1), true, 1280},
            {QByteArray(513, '\1'), true, 1280},
        };
        for (const auto& step : steps) {
            sendToKernel(peerSocket, step.data);
            kernel->processSession(output.data(), nullptr, block, 0);
            QCOMPARE(peer->stereo(), step.stereo);
            QCOMPARE(peer->audioBytesReceived(), qint64(step.accepted));
        }
    }

    void mutedPeerKeepsDraining_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::newRow("heard") << false;
        QTest::newRow("muted") << true;
    }

    void mutedPeerKeepsDraining()
    {
        QFETCH(bool, muted);
        makeKernel();
        QUdpSocket peerSocket;
        QVERIFY(peerSocket.bind(QHostAddress(QHostAddress::LocalHost), 0));
        Participant* peer = session->addPeer("127.0.0.1", peerSocket.localPort());
        peer->setMuted(muted);
        settle();
        // Twelve mono datagrams are sent and sixteen blocks are run below, so there are enough
        // blocks to empty the ring and play out what the converter still holds.
        for (int i = 0; i < 12; ++i)
            sendToKernel(peerSocket, wireBlock(1, 4000));
        int loudest = 0;
        for (int b = 0; b < 16; ++b) {
            runBlocks(1, 1);
            for (int i = 0; i < 2 * block; ++i)
                loudest = std::max(loudest, std::abs(int(output[size_t(i)])));
        }
        // Holds in both rows: muting silences the peer but must not stop the reading of its ring,
        // or old audio would pile up there and be heard late after unmuting.
        QCOMPARE(peer->receiveBuffer()->available(), 0);
        if (muted)
            QCOMPARE(loudest, 0);
        else
            QVERIFY2(loudest > 3900, qPrintable(QString::number(loudest)));
    }

    // A mono block needs 256 bytes and the ring gets only 200. The kernel must neither play a
    // partial block nor eat the data, so that the rest can still complete it. The settling block
    // comes before the write because a new peer's ring is emptied in its first block.
    void shortRingAddsNothingAndKeepsItsData()
    {
        makeKernel();
        Participant* peer = session->addPeer("127.0.0.1", 9);
        settle();
        const std::vector<int16_t> partial(100, 5000);
        peer->receiveBuffer()->write(partial.data(), 200);
        for (int b = 0; b < 8; ++b) {
            runBlocks(1, 1);
            QVERIFY(
                std::all_of(output.begin(), output.begin() + 2 * block, [](int16_t s) { return s == 0; }));
        }
        QCOMPARE(peer->receiveBuffer()->available(), 200);
    }

    // What waits when a session begins or a stream opens is dropped unheard;
    // what waits when a peer connects goes to its owner, and the new peer's
    // ring is emptied. Only what comes afterwards is played.
    void staleAudioIsNotPlayed()
    {
        makeKernel();
        QUdpSocket peerSocket;
        QVERIFY(peerSocket.bind(QHostAddress(QHostAddress::LocalHost), 0));
        settle(); // the session's first block
        // Added after the session's first block, so that the case of a newly connected peer is
        // tested apart from that of a beginning session.
        Participant* peer = session->addPeer("127.0.0.1", peerSocket.localPort());
        for (int i = 0; i < 4; ++i)
            sendToKernel(peerSocket, wireBlock(1, 4000));
        settle();
        // The 1024 bytes count as received although the ring is empty: they were read from the
        // socket and credited to the peer before its ring was cleared.
        QCOMPARE(peer->audioBytesReceived(), 4 * 256);
        QCOMPARE(peer->receiveBuffer()->available(), 0);
        QVERIFY(std::all_of(output.begin(), output.begin() + 2 * block, [](int16_t s) { return s == 0; }));

        for (int i = 0; i < 4; ++i)
            sendToKernel(peerSocket, wireBlock(1, 4000));
        kernel->discardStaleAudio(); // a stream opens
        settle();
        // Unchanged this time: after discardStaleAudio() the four waiting datagrams are thrown
        // away without being credited to their sender.
        QCOMPARE(peer->audioBytesReceived(), 4 * 256);
        QCOMPARE(peer->receiveBuffer()->available(), 0);

        // From then on the peer is heard.
        sendToKernel(peerSocket, wireBlock(1, 4000));
        settle();
        QCOMPARE(peer->audioBytesReceived(), 5 * 256);
    }

    // Both peers share one address, so a lookup by address alone would credit the first one with
    // the second one's 256 bytes.
    void peersAtOneAddressAreToldApartByPort()
    {
        makeKernel();
        QUdpSocket first, second;
        QVERIFY(first.bind(QHostAddress("127.0.0.3"), 0));
        QVERIFY(second.bind(QHostAddress("127.0.0.3"), 0));
        Participant* a = session->addPeer("127.0.0.3", first.localPort());
        Participant* b = session->addPeer("127.0.0.3", second.localPort());
        settle();
        sendToKernel(second, wireBlock(1, 7));
        kernel->processSession(output.data(), nullptr, block, 0);
        QCOMPARE(a->audioBytesReceived(), 0);
        QCOMPARE(b->audioBytesReceived(), 256);

        // A sender that is no participant is dropped.
        QUdpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress("127.0.0.3"), 0));
        sendToKernel(stranger, wireBlock(1, 7));
        kernel->processSession(output.data(), nullptr, block, 0);
        // The stranger has the same address but a third port. A total that stays at 256 shows that
        // its datagram went to neither peer.
        QCOMPARE(a->audioBytesReceived() + b->audioBytesReceived(), 256);
    }

    // Video datagrams go whole into the sending peer's pool: exactly 1500 bytes,
    // neither shorter nor longer ones (which a 1500-byte read would cut to size).
    void videoDatagramsAreQueuedWhole_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("queued");
        QTest::newRow("1500") << VideoDatagram::size << true;
        QTest::newRow("200") << 200 << false;
        QTest::newRow("1499") << VideoDatagram::size - 1 << false;
        QTest::newRow("1501") << VideoDatagram::size + 1 << false;
        QTest::newRow("3000") << 3000 << false;
    }

    void videoDatagramsAreQueuedWhole()
    {
        QFETCH(int, length);
        QFETCH(bool, queued);
        makeKernel();
        QUdpSocket peerSocket;
        QVERIFY(peerSocket.bind(QHostAddress("127.0.0.4"), 0));
        // The third argument is the peer's video port, and the sender is recognised by it. No
        // settling block runs before the check: video that waits at the session's first block is
        // still queued, unlike audio.
        Participant* peer = session->addPeer("127.0.0.4", 9, peerSocket.localPort());
        QByteArray bytes(length, 'v');
        bytes[0] = '\x01';
        QCOMPARE(
            peerSocket.writeDatagram(bytes, QHostAddress::LocalHost, session->videoPort()), qint64(length));
        // A stranger's datagram of the right length is dropped.
        QUdpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress("127.0.0.4"), 0));
        QCOMPARE(stranger.writeDatagram(
                     QByteArray(VideoDatagram::size, 's'), QHostAddress::LocalHost, session->videoPort()),
            qint64(VideoDatagram::size));
        QTest::qWait(20);
        kernel->processSession(output.data(), nullptr, block, 0);
        QCOMPARE(peer->hasVideoDatagrams(), queued);
        QByteArray record(VideoDatagram::size, '\0');
        if (queued) {
            QVERIFY(peer->takeVideoDatagram(record.data()));
            QCOMPARE(record, bytes);
        }
        // After the peer's own datagram is taken the pool must be empty. This also shows that the
        // stranger's datagram, sent to the same port with a valid length, was not put there.
        QVERIFY(!peer->takeVideoDatagram(record.data()));
    }

    void monitoringIsHeardButNotRecorded_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("monitor");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        // The own gain of 0.5 turns the input 2400 / -1400 into 1200 / -700. Mono input is heard
        // on both sides, so its row expects 1200 twice.
        QTest::newRow("stereo monitored") << 2 << true << 1200 << -700;
        QTest::newRow("mono monitored") << 1 << true << 1200 << 1200;
        QTest::newRow("not monitored") << 2 << false << 0 << 0;
    }

    // No participant yet: the converter's output side is empty, so the first
    // block holds exactly the monitored input (after the own gain). The
    // recordings take the own input and the session before monitoring.
    void monitoringIsHeardButNotRecorded()
    {
        QFETCH(int, channels);
        QFETCH(bool, monitor);
        QFETCH(int, left);
        QFETCH(int, right);
        makeKernel(false);
        FakeRecordingSink recordings;
        kernel->setRecordingSink(&recordings);
        kernel->setSampleRate(48000);
        QCOMPARE(recordings.rate, 48000);
        self->setMonitor(monitor);
        self->setGain(0.5f);
        // Leftover values that a block must overwrite. A kernel that added to the buffer would
        // give 1200 - 77 = 1123 here.
        std::fill(output.begin(), output.end(), int16_t(-77)); // the previous block
        runBlocks(1, channels, 2400, -1400);
        for (int i = 0; i < block; ++i) {
            QCOMPARE(int(output[size_t(2 * i)]), left);
            QCOMPARE(int(output[size_t(2 * i + 1)]), right);
        }

        const std::vector<int16_t> played = drain(recordings.session);
        // Both recordings are stereo whatever the input: 128 frames make 256 samples, and mono
        // input is written to both sides. The session recording stays silent because monitoring is
        // added only for the listener.
        QCOMPARE(played.size(), size_t(2 * block));
        QVERIFY(std::all_of(played.begin(), played.end(), [](int16_t s) { return s == 0; }));
        const std::vector<int16_t> own = drain(recordings.solo);
        QCOMPARE(own.size(), size_t(2 * block));
        QCOMPARE(int(own[0]), 1200);
        QCOMPARE(int(own[1]), channels == 2 ? -700 : 1200);
        QCOMPARE(recordings.flushes, 1);
        QCOMPARE(recordings.analysed, block);

        // With recording off a block must neither write to the ring, which was drained above, nor
        // flush, so the flush count remains 1.
        recordings.recording = false;
        runBlocks(1, channels, 2400, -1400);
        QCOMPARE(recordings.solo.available(), 0);
        QCOMPARE(recordings.flushes, 1);
    }

    // Two kernels in one session over loopback: a step in the first one's
    // input reaches the second one's output after the converter's delay on
    // each side; the network adds no block of its own.
    void stepTravelsBetweenTwoKernels()
    {
        TestAudioSession sessionA, sessionB;
        QVERIFY(sessionA.bind());
        QVERIFY(sessionB.bind());
        sessionA.addPeer("127.0.0.1", sessionB.audioPort());
        sessionB.addPeer("127.0.0.1", sessionA.audioPort());
        AudioKernel a, b;
        for (AudioKernel* k : {&a, &b}) {
            k->setSampleRate(48000);
            k->setSessionSource(k == &a ? &sessionA : &sessionB);
        }
        Participant selfA, selfB;
        a.setSelfParticipant(&selfA);
        b.setSelfParticipant(&selfB);

        constexpr int blocks = 40;
        constexpr int stepBlock = 10;
        std::vector<int16_t> outA(2 * block), outB(2 * block), heard;
        for (int i = 0; i < blocks; ++i) {
            std::vector<int16_t> inA(block, int16_t(i >= stepBlock ? 8000 : 0)), inB(block, 0);
            // The first kernel runs before the second in every round, so a datagram it sends can
            // be read by the second one in the same round. Swapping the two calls would add a
            // block to the measured delay.
            a.processSession(outA.data(), inA.data(), block, 1);
            b.processSession(outB.data(), inB.data(), block, 1);
            heard.insert(heard.end(), outB.begin(), outB.end());
        }
        int arrival = 0;
        // Looks for the first left sample at half the step's height or above. The bound is tested
        // before the access; if the step never arrives, the result is 5120 - 1280 = 3840 frames
        // and the check below fails.
        while (arrival < blocks * block && heard[size_t(2 * arrival)] < 4000)
            ++arrival;
        const int latency = arrival - stepBlock * block;
        qInfo("one-way latency through two kernels: %d frames (%.2f ms, %.2f blocks)", latency,
            latency / 48.0, latency / double(block));
        // The range is 256 to 384 frames, about 5.3 to 8 ms at 48000 Hz, which leaves the two
        // converters between two and three blocks together.
        QVERIFY2(latency >= 2 * block && latency <= 3 * block, qPrintable(QString::number(latency)));
        QVERIFY(std::abs(heard[heard.size() - 2] - 8000) <= 10); // settled at the step's level
    }

    // The peer is still in the session and there is loud input, so only the inactive state can
    // keep the socket empty.
    void endedSessionSendsNothing()
    {
        makeKernel();
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress(QHostAddress::LocalHost), 0));
        session->addPeer("127.0.0.1", peer.localPort());
        session->setActive(false);
        runBlocks(8, 1, 1000);
        QVERIFY(received(peer).isEmpty());
    }

    void replacingTheMeterWaitsForTheRunningBlock_data()
    {
        QTest::addColumn<int>("blockMs");
        QTest::newRow("a slow block") << 150;
        // Longer than a second, so that a wait which gives up after that time would return with
        // the block still inside the meter and fail.
        QTest::newRow("a block stalled past a second") << 1500;
    }

    // Replacing what a block reads returns only once no running block can
    // still use the old one, however long that block takes (the caller frees
    // the old one next); the block never waits for the GUI thread.
    void replacingTheMeterWaitsForTheRunningBlock()
    {
        QFETCH(int, blockMs);
        AudioKernel tests;
        tests.setSampleRate(48000);
        SlowMeter meter(blockMs);
        tests.setDialogVolumeMeter(&meter);
        const std::vector<int16_t> input(2 * block, 100);
        std::thread audio([&] { tests.processInputTest(input.data(), block, 2); });
        QTRY_VERIFY(meter.inside.load());
        // Called while the other thread is known to be in the meter. The flag is read straight
        // afterwards, before join(), since after the join it would be false in any case.
        tests.setDialogVolumeMeter(nullptr);
        QVERIFY(!meter.inside.load());
        audio.join();
        tests.processInputTest(input.data(), block, 2);
        // The second block ran without a meter; a count of 2 would mean that it still used the old
        // one.
        QCOMPARE(meter.blocks.load(), 1);
    }

    // A meter that is deleted without being unset must clear itself from the kernel and announce
    // this once. The block that follows must then run without touching it.
    void destroyedMeterCountsAsNone()
    {
        AudioKernel tests;
        tests.setSampleRate(48000);
        auto meter = std::make_unique<SlowMeter>();
        tests.setDialogVolumeMeter(meter.get());
        QSignalSpy spy(&tests, &AudioKernel::dialogVolumeMeterChanged);
        meter.reset();
        QCOMPARE(tests.dialogVolumeMeter(), nullptr);
        QCOMPARE(spy.count(), 1);
        const std::vector<int16_t> input(2 * block, 100);
        tests.processInputTest(input.data(), block, 2); // nothing left to feed
    }

    void replacingTheSelfParticipantWaitsForTheRunningBlock_data()
    {
        replacingTheMeterWaitsForTheRunningBlock_data();
    }

    // The same guarantee for the self participant: its own meter holds the block up while
    // setSelfParticipant(nullptr) is called from the test thread.
    void replacingTheSelfParticipantWaitsForTheRunningBlock()
    {
        QFETCH(int, blockMs);
        makeKernel(false);
        SlowMeter meter(blockMs);
        self->setVolumeMeter(&meter);
        const std::vector<int16_t> input(block, 100);
        std::thread audio([&] {
            std::vector<int16_t> in = input;
            kernel->processSession(output.data(), in.data(), block, 1);
        });
        QTRY_VERIFY(meter.inside.load());
        kernel->setSelfParticipant(nullptr);
        QVERIFY(!meter.inside.load());
        audio.join();
        self.reset(); // safe now
        // A block must also work with no self participant at all. The count staying at 1 shows
        // that the freed participant's meter was not used again.
        runBlocks(1, 1, 100);
        QCOMPARE(meter.blocks.load(), 1);
    }

    // There is no converter until the first rate is set. A later rate change keeps the same
    // object, so a pointer to it stays good, and each of the two changes is signalled.
    void sampleRateSetsTheConverter()
    {
        AudioKernel rated;
        QSignalSpy spy(&rated, &AudioKernel::sampleRateChanged);
        QVERIFY(!rated.converter());
        rated.setSampleRate(48000);
        SRConverter* converter = rated.converter();
        QVERIFY(converter);
        rated.setSampleRate(44100);
        QCOMPARE(rated.converter(), converter); // made once
        QCOMPARE(rated.sampleRate(), 44100);
        QCOMPARE(spy.count(), 2);
    }

    void bufferSizeIsAnnouncedByTheTimer()
    {
        AudioKernel ticking;
        QSignalSpy spy(&ticking, &AudioKernel::bufferSizeChanged);
        ticking.setBufferSize(256);
        QCOMPARE(ticking.bufferSize(), 256);
        // QSignalSpy::wait() accepts only a signal that arrives while it runs the event loop. One
        // emitted directly inside setBufferSize() would not satisfy it, so this proves the delayed
        // announcement.
        QVERIFY(spy.wait(500));
    }
};

// Supplies a QCoreApplication without a GUI, whose event loop the waits, sockets and timers here
// rely on.
QTEST_GUILESS_MAIN(AudioKernelTest)
#include "AudioKernelTest.moc"
