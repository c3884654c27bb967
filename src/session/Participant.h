#pragma once

#include "audio/LevelMeterSlot.h"
#include "session/DatagramSocket.h"
#include "session/ReceiveBacklog.h"
#include "video/VideoDatagramQueue.h"
#include "video/VideoFrameQueue.h"
#include "video/VideoProvider.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVideoFrame>
#include <array>
#include <atomic>

class ParticipantHost;
class QThread;
class RingBuffer;

// Guards the participant list and every participant's audio state and endpoint.
// Taken before a participant's queue mutexes and before a socket mutex, never while
// one of those is held. Recursive: leaving a session runs inside its other holders.
extern QMutex participantsMutex;

// One member of the running session as this client sees it: identity, mixer
// settings, the endpoint at which the peer is reached, the audio rings, the video
// queues, the byte counters and the latency history.
//
// The mixer values are written on the GUI thread and read by the audio callback
// without a lock, so each is one atomic word. The rings, the counters and the
// endpoint belong to the audio path under participantsMutex.
class Participant : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool connected READ connected WRITE setConnected NOTIFY connectedChanged)
    Q_PROPERTY(bool monitor READ monitor WRITE setMonitor NOTIFY monitorChanged)
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY mutedChanged)
    Q_PROPERTY(float gain READ gain WRITE setGain NOTIFY gainChanged)
    Q_PROPERTY(QObject* volumeMeter READ volumeMeter WRITE setVolumeMeter NOTIFY volumeMeterChanged)
    Q_PROPERTY(int route READ route WRITE setRoute NOTIFY routeChanged)
    Q_PROPERTY(int averageLatency READ averageLatency WRITE setAverageLatency NOTIFY averageLatencyChanged)
    Q_PROPERTY(VideoProvider* videoProvider READ videoProvider CONSTANT)

public:
    enum Route { LeftAndRight = 0, Left = 1, Right = 2 };
    Q_ENUM(Route)

    // The two capability bits of a peer's client version.
    static constexpr int decodesH264 = 2;
    static constexpr int acceptsStereo = 4;

    static constexpr int ringCapacity = 32768;
    static constexpr int maxQueuedFrames = 5;
    // Received video datagrams waiting for the receiver thread; the oldest go first
    // when a stalled receiver lets more pile up.
    static constexpr int maxQueuedDatagrams = 2048;
    static constexpr int maxLatencySamples = 5;
    // Pings still awaiting their pong, and how long a pong may take to count.
    static constexpr int maxPingsAwaited = 8;
    static constexpr qint64 pongWindowMs = 5000;

    explicit Participant(QObject* parent = nullptr);
    explicit Participant(ParticipantHost* host, QObject* parent = nullptr);
    ~Participant() override;

    QString id() const { return userId; }
    void setId(const QString& value);
    QString name() const { return userName; }
    void setName(const QString& value);
    bool connected() const { return isConnected.load(std::memory_order_relaxed); }
    void setConnected(bool value);
    bool monitor() const { return isMonitoring.load(std::memory_order_relaxed); }
    void setMonitor(bool value);
    bool muted() const { return isMuted.load(std::memory_order_relaxed); }
    void setMuted(bool value);
    float gain() const { return gainValue.load(std::memory_order_relaxed); }
    void setGain(float value);
    // The meter item (GUI thread); the audio callback feeds its levels through levelMeter().
    QObject* volumeMeter() const { return meterObject; }
    void setVolumeMeter(QObject* value);
    LevelMeterSlot& levelMeter() { return meterLevels; }
    int route() const { return routeValue.load(std::memory_order_relaxed); }
    void setRoute(int value);
    int averageLatency() const;
    void setAverageLatency(int value);

    // Configures a remote participant from a "participant_joined" payload.
    void connectPeer(const QJsonObject& payload);

    bool stereo() const { return isStereo.load(std::memory_order_relaxed); }
    void setStereo(bool value) { isStereo.store(value, std::memory_order_relaxed); }
    int capabilities() const { return capabilityMask; }
    bool hasCapability(int bit) const { return (capabilityMask & bit) != 0; }

    QString address() const { return addressText; }
    int audioPort() const { return audio; }
    int videoPort() const { return video; }
    int controlPort() const { return control; }

    // Whether a datagram from sender and port comes from this peer's audio, video or
    // control socket: same address (IPv4-mapped forms count as IPv4) and same port.
    bool isAudioSender(const QHostAddress& sender, quint16 port) const;
    bool isVideoSender(const QHostAddress& sender, quint16 port) const;
    bool isControlSender(const QHostAddress& sender, quint16 port) const;
    // The same for the audio thread: compares plain values, allocates nothing.
    bool isAudioSender(const DatagramSocket::Endpoint& sender) const;
    bool isVideoSender(const DatagramSocket::Endpoint& sender) const;

    RingBuffer* sendBuffer() const { return sendRing; }
    RingBuffer* receiveBuffer() const { return receiveRing; }
    // What keeps the receive ring near its target; driven by the audio callback
    // under participantsMutex, its counts readable from any thread.
    ReceiveBacklog& receiveBacklog() { return backlog; }
    const ReceiveBacklog& receiveBacklog() const { return backlog; }
    // Set under participantsMutex when the peer connects: the audio callback
    // empties the receive ring before it takes the peer's first block.
    bool receiveResetPending() const { return receiveReset.load(std::memory_order_relaxed); }
    bool takeReceiveReset() { return receiveReset.exchange(false, std::memory_order_relaxed); }
    qint64 audioBytesSent() const { return bytesSent; }
    qint64 audioBytesReceived() const { return bytesReceived; }

    // One received audio datagram: stored whole, or dropped whole when it does not fit.
    void receiveAudio(const char* data, int length);
    // One datagram to the peer on the session's audio, video or control socket; the
    // bytes written, or -1.
    int sendAudio(const char* data, int length);
    int sendVideo(const char* data, int length);
    int sendControl(const char* data, int length);

    // The source and sink of this participant's video.
    VideoProvider* videoProvider() const { return provider; }

    // The frame queues keep the newest maxQueuedFrames frames. A push from the
    // audio callback passes dropped, which then receives a frame that no longer
    // fits, so that its pixels are not released on that thread; whether one was
    // dropped. Neither the pushes nor the takes allocate.
    bool pushOutgoingFrame(const QVideoFrame& frame, QVideoFrame* dropped = nullptr);
    bool hasOutgoingFrames() const;
    QVideoFrame takeOutgoingFrame();
    // How many frames were ever pushed to the outgoing queue.
    quint64 outgoingFrameCount() const { return outgoingPushed.load(std::memory_order_relaxed); }
    bool pushReceivedFrame(const QVideoFrame& frame, QVideoFrame* dropped = nullptr);
    bool hasReceivedFrames() const;
    QVideoFrame takeReceivedFrame();
    // The video datagrams from this peer, in a fixed pool of records: the audio
    // callback copies each in (false, nothing kept, unless it is one whole video
    // datagram long), the video receiver copies the oldest out into 1500 bytes.
    bool pushVideoDatagram(const char* data, int length);
    bool hasVideoDatagrams() const;
    bool takeVideoDatagram(char* out);

    QList<qint64> latencyHistory() const { return latencies; }
    void addLatencySample(qint64 roundTripMs);

    // A ping with this send time went to the peer.
    void pingSent(qint64 sentAtMs);
    // Whether a pong that echoes sentAtMs answers a ping sent to this peer at most
    // pongWindowMs before nowMs; the ping is then answered and counts no more.
    bool takePing(qint64 sentAtMs, qint64 nowMs);

public Q_SLOTS:
    void disconnectPeer();

Q_SIGNALS:
    void idChanged();
    void nameChanged();
    void connectedChanged();
    void monitorChanged();
    void mutedChanged();
    void gainChanged();
    void volumeMeterChanged();
    void routeChanged();
    void averageLatencyChanged();

private:
    bool isSender(const DatagramSocket::Endpoint& sender, int port) const;

    ParticipantHost* host;
    std::atomic<bool> isConnected{false};
    std::atomic<bool> isMonitoring{false};
    std::atomic<bool> isMuted{false};
    std::atomic<bool> isStereo{false};
    int capabilityMask = 0;
    int audio = 0;
    int video = 0;
    int control = 0;
    std::atomic<int> routeValue{LeftAndRight};
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;
    int latency = 0;
    std::atomic<float> gainValue{1.0f};
    QString userId;
    QString userName;
    QThread* videoReceiver = nullptr;
    QThread* videoSender = nullptr;
    VideoProvider* provider;
    VideoFrameQueue outgoingFrames{maxQueuedFrames};
    VideoFrameQueue receivedFrames{maxQueuedFrames};
    std::atomic<quint64> outgoingPushed{0};
    VideoDatagramQueue videoDatagrams{maxQueuedDatagrams};
    RingBuffer* sendRing;
    RingBuffer* receiveRing;
    ReceiveBacklog backlog;
    std::atomic<bool> receiveReset{false};
    QString addressText;
    QHostAddress peerAddress; // addressText parsed once; null when it is no address
    DatagramSocket::Endpoint peerEndpoint; // the same as a plain value, port 0
    QObject* meterObject = nullptr; // cleared when it is destroyed
    QMetaObject::Connection meterGone;
    LevelMeterSlot meterLevels;
    mutable QMutex receiveMutex; // the video datagrams
    QList<qint64> latencies;
    std::array<qint64, maxPingsAwaited> pingsAwaited;
    int nextPingSlot = 0;
};
