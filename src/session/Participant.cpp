/*
 * Represents one remote peer of a session and carries its audio, video and control traffic.
 * connectPeer() turns the service's description of the peer into one address and three ports, then
 * starts the video threads. Arriving datagrams are matched to the peer by the sender tests and
 * wait in a ring or queue until taken; outgoing ones leave through sockets that the host's
 * SocketManager shares between participants. Several threads meet here, so simple settings are
 * atomics, the peer's address changes under participantsMutex, and audio and video writes hold
 * their socket's mutex.
 */
#include "session/Participant.h"

#include "app/Logger.h"
#include "service/UserId.h"
#include "session/DatagramSocket.h"
#include "session/ParticipantHost.h"
#include "session/RingBuffer.h"
#include "session/SocketManager.h"

#include <QJsonValue>
#include <QThread>
#include <QUdpSocket>
#include <algorithm>
#include <limits>

// Recursive, so that a thread already holding it can call connectPeer(), which locks it again,
// without deadlock.
QMutex participantsMutex(QMutex::Recursive);

namespace {

// An empty slot of the pings awaited.
constexpr qint64 noPing = std::numeric_limits<qint64>::min();

// A port from the service: an integral JSON number from 1 to 65535, else 0.
int portFrom(const QJsonObject& payload, const char* key)
{
    const QJsonValue value = payload.value(QLatin1String(key));
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The range is tested first because casting a double outside int's range is undefined. 5004.5
    // passes the range but not the last test, as the cast gives 5004.
    if (number < 1 || number > 65535 || number != static_cast<int>(number))
        return 0;
    return static_cast<int>(number);
}

// One datagram on a socket that other threads share, under that socket's mutex.
int writeUnder(QMutex* mutex, DatagramSocket* (SocketManager::*socket)() const, SocketManager* sockets,
    const char* data, int length, const QHostAddress& address, int port)
{
    // Taken before the socket is looked up, so that another thread holding the same mutex cannot
    // replace the socket between the lookup and the write.
    QMutexLocker locker(mutex);
    DatagramSocket* target = (sockets->*socket)();
    if (!target)
        return -1;
    return static_cast<int>(target->writeDatagram(data, length, address, static_cast<quint16>(port)));
}

// The video queues: one list operation under the queue's mutex; a full queue drops
// its oldest entry, an empty one gives a default (invalid) entry.
template <typename T> void pushBounded(QMutex& mutex, QList<T>& queue, const T& entry, int limit)
{
    QMutexLocker locker(&mutex);
    queue.append(entry);
    while (queue.size() > limit)
        queue.removeFirst();
}

template <typename T> bool hasEntries(QMutex& mutex, const QList<T>& queue)
{
    QMutexLocker locker(&mutex);
    return !queue.isEmpty();
}

template <typename T> T takeOldest(QMutex& mutex, QList<T>& queue)
{
    QMutexLocker locker(&mutex);
    return queue.isEmpty() ? T() : queue.takeFirst();
}

} // namespace

Participant::Participant(QObject* parent)
    : Participant(nullptr, parent)
{
}

Participant::Participant(ParticipantHost* host, QObject* parent)
    : QObject(parent)
    , host(host)
    , provider(new VideoProvider(this))
    , sendRing(new RingBuffer(ringCapacity))
    , receiveRing(new RingBuffer(ringCapacity))
{
    // Marks each slot as empty. takePing() refuses this value outright, so an empty slot cannot be
    // matched.
    pingsAwaited.fill(noPing);
}

// The video threads were created with a pointer to this participant, so both are joined before the
// rings and the other members go. Without a host, or before connectPeer(), there are none.
Participant::~Participant()
{
    for (QThread* thread : {videoSender, videoReceiver}) {
        if (!thread)
            continue;
        // An interruption request reaches a run() that polls for it, quit() one that sits in an
        // event loop; wait() then blocks until the thread has ended.
        thread->requestInterruption();
        thread->quit();
        thread->wait();
        delete thread;
    }
    delete sendRing;
    delete receiveRing;
}

void Participant::setId(const QString& value)
{
    userId = value;
    Q_EMIT idChanged();
}

void Participant::setName(const QString& value)
{
    userName = value;
    Q_EMIT nameChanged();
}

void Participant::setConnected(bool value)
{
    // The exchange stores the value and gives the old one in a single step, so two threads setting
    // the same value at once cause one signal, not two.
    if (isConnected.exchange(value, std::memory_order_relaxed) != value)
        Q_EMIT connectedChanged();
}

// Does not stop the video threads itself; the destructor does that.
void Participant::disconnectPeer()
{
    setConnected(false);
}

// Unlike setConnected(), this setter and those for mute, gain and route emit even when the value
// is unchanged.
void Participant::setMonitor(bool value)
{
    isMonitoring.store(value, std::memory_order_relaxed);
    Q_EMIT monitorChanged();
}

void Participant::setMuted(bool value)
{
    isMuted.store(value, std::memory_order_relaxed);
    Q_EMIT mutedChanged();
}

void Participant::setGain(float value)
{
    gainValue.store(value, std::memory_order_relaxed);
    Q_EMIT gainChanged();
}

void Participant::setVolumeMeter(QObject* value)
{
    if (value == meterObject)
        return;
    // Without this, the end of the previous meter would later call setVolumeMeter(nullptr) and
    // take away the new one.
    disconnect(meterGone);
    meterObject = value;
    // Returns once no block feeds the previous meter's levels.
    meterLevels.set(value);
    // The item may go before the participant: its levels stay fed until then.
    if (value)
        meterGone = connect(value, &QObject::destroyed, this, [this] { setVolumeMeter(nullptr); });
    Q_EMIT volumeMeterChanged();
}

void Participant::setRoute(int value)
{
    routeValue.store(value, std::memory_order_relaxed);
    Q_EMIT routeChanged();
}

// Adds the wait in the receive ring to the network latency. With a latency of 25 and 1920 bytes
// queued, that is 960 samples or 20 ms, so the result is 45. The sum is made in double and capped,
// so the cast back to int cannot overflow upwards.
int Participant::averageLatency() const
{
    // Queued 16-bit samples at 48000 a second: every 96 bytes add a millisecond.
    const double queuedMs = static_cast<float>(receiveRing->available() / 2) / 48000.0f * 1000.0f;
    const double total = static_cast<double>(latency) + queuedMs;
    return static_cast<int>(std::min<double>(total, std::numeric_limits<int>::max()));
}

void Participant::setAverageLatency(int value)
{
    latency = value;
}

void Participant::connectPeer(const QJsonObject& payload)
{
    userId = UserId::fromJson(payload.value(QStringLiteral("user_id")));
    userName = payload.value(QStringLiteral("user_name")).toString();
    capabilityMask = host ? host->capabilities(payload.value(QStringLiteral("version")).toString()) : 0;
    setStereo(payload.value(QStringLiteral("stereo")).toBool(false));

    const QString peerPublic = payload.value(QStringLiteral("public_address")).toString();
    SocketManager* sockets = host ? host->socketManager() : nullptr;
    const QString ownPublic = sockets ? sockets->publicAddress() : QString();
    // Peers that show the same public address are taken to share a network and are reached by
    // their local address and ports; others by the public ones.
    const bool sameNetwork = peerPublic == ownPublic;
    {
        // The address, the three ports and the endpoint change under one lock, so that a reader
        // holding it does not see a new address with old ports.
        QMutexLocker locker(&participantsMutex);
        if (sameNetwork) {
            addressText = payload.value(QStringLiteral("local_address")).toString();
            audio = portFrom(payload, "local_port");
            video = portFrom(payload, "local_video_port");
            control = portFrom(payload, "local_control_port");
        } else {
            addressText = peerPublic;
            audio = portFrom(payload, "public_port");
            video = portFrom(payload, "public_video_port");
            control = portFrom(payload, "public_control_port");
        }
        peerAddress = QHostAddress(addressText);
        // The port is left at 0 because sameAddress() does not look at it; isSender() compares the
        // port of the channel in question.
        peerEndpoint = DatagramSocket::Endpoint::from(peerAddress, 0);
        // Nothing received before this connection is played.
        receiveReset.store(true, std::memory_order_relaxed);
    }
    const QString line = sameNetwork ? QStringLiteral("Participant is on a local network: %1:[%2|%3|%4]")
                                     : QStringLiteral("Participant is on a public network: %1:[%2|%3|%4]");
    Logger::instance()->setConsole(line.arg(addressText).arg(audio).arg(video).arg(control));

    setConnected(true);

    provider->setSource(VideoProvider::Received);
    provider->setEnabled(true);

    // Comes last, since the threads may use the address and ports as soon as they run. The host
    // may give no thread for either direction.
    if (host) {
        videoSender = host->createVideoSender(this);
        videoReceiver = host->createVideoReceiver(this);
        if (videoReceiver)
            videoReceiver->start(QThread::TimeCriticalPriority);
        if (videoSender)
            videoSender->start(QThread::TimeCriticalPriority);
    }
}

// A port of 0 means the service gave no usable one, and matches nobody. Nor does a peer address
// that could not be parsed: its endpoint is all zero, which sameAddress() refuses.
bool Participant::isSender(const DatagramSocket::Endpoint& sender, int port) const
{
    return port != 0 && sender.port == port && peerEndpoint.sameAddress(sender);
}

bool Participant::isAudioSender(const QHostAddress& sender, quint16 port) const
{
    // Converting to an Endpoint puts an IPv4 sender into the mapped form that peerEndpoint holds,
    // so the bytes can be compared directly.
    return isSender(DatagramSocket::Endpoint::from(sender, port), audio);
}

bool Participant::isVideoSender(const QHostAddress& sender, quint16 port) const
{
    return isSender(DatagramSocket::Endpoint::from(sender, port), video);
}

bool Participant::isControlSender(const QHostAddress& sender, quint16 port) const
{
    return isSender(DatagramSocket::Endpoint::from(sender, port), control);
}

bool Participant::isAudioSender(const DatagramSocket::Endpoint& sender) const
{
    return isSender(sender, audio);
}

bool Participant::isVideoSender(const DatagramSocket::Endpoint& sender) const
{
    return isSender(sender, video);
}

void Participant::receiveAudio(const char* data, int length)
{
    if (!data || length <= 0)
        return;
    // Counted before the ring is checked, so the total includes blocks that are then dropped.
    bytesReceived += length;
    // A block that does not fit is dropped whole; writing part of it could cut a sample in two and
    // shift all the audio after it.
    if (receiveRing->freeSpace() >= length)
        receiveRing->write(data, length);
}

int Participant::sendAudio(const char* data, int length)
{
    SocketManager* sockets = host ? host->socketManager() : nullptr;
    if (!sockets || peerAddress.isNull() || audio == 0)
        return -1;
    const int written = writeUnder(
        sockets->audioSocketMutex(), &SocketManager::audioSocket, sockets, data, length, peerAddress, audio);
    // Failed sends give -1 and must not lower the total.
    if (written > 0)
        bytesSent += written;
    return written;
}

int Participant::sendVideo(const char* data, int length)
{
    SocketManager* sockets = host ? host->socketManager() : nullptr;
    if (!sockets || peerAddress.isNull() || video == 0)
        return -1;
    return writeUnder(
        sockets->videoSocketMutex(), &SocketManager::videoSocket, sockets, data, length, peerAddress, video);
}

// Takes no mutex, unlike audio and video: a QUdpSocket may only be used from the thread it lives
// in, so this has to be called there.
int Participant::sendControl(const char* data, int length)
{
    SocketManager* sockets = host ? host->socketManager() : nullptr;
    QUdpSocket* socket = sockets ? sockets->controlSocket() : nullptr;
    // An unbound QUdpSocket could send from a port the system picks, which the peer's
    // isControlSender() would not recognise.
    if (!socket || socket->state() != QAbstractSocket::BoundState || peerAddress.isNull() || control == 0
        || !data || length < 0)
        return -1;
    return static_cast<int>(socket->writeDatagram(data, length, peerAddress, static_cast<quint16>(control)));
}

bool Participant::pushOutgoingFrame(const QVideoFrame& frame, QVideoFrame* dropped)
{
    // Counts the frames offered, including those the queue then drops.
    outgoingPushed.fetch_add(1, std::memory_order_relaxed);
    return outgoingFrames.push(frame, dropped);
}

bool Participant::hasOutgoingFrames() const
{
    return !outgoingFrames.isEmpty();
}

QVideoFrame Participant::takeOutgoingFrame()
{
    return outgoingFrames.take();
}

bool Participant::pushReceivedFrame(const QVideoFrame& frame, QVideoFrame* dropped)
{
    return receivedFrames.push(frame, dropped);
}

bool Participant::hasReceivedFrames() const
{
    return !receivedFrames.isEmpty();
}

QVideoFrame Participant::takeReceivedFrame()
{
    return receivedFrames.take();
}

bool Participant::pushVideoDatagram(const char* data, int length)
{
    return videoDatagrams.push(data, length);
}

bool Participant::hasVideoDatagrams() const
{
    return !videoDatagrams.isEmpty();
}

bool Participant::takeVideoDatagram(char* out)
{
    return videoDatagrams.take(out);
}

void Participant::addLatencySample(qint64 roundTripMs)
{
    latencies.append(roundTripMs);
    while (latencies.size() > maxLatencySamples)
        latencies.removeFirst();
    // Half the mean of five round trips; summed wide and saturating, since a peer's
    // clock (or a forged pong) can make a sample of any size.
    qint64 sum = 0;
    for (qint64 sample : latencies) {
        // On overflow sum holds a wrapped value and is replaced by the limit. Only operands of the
        // same sign can overflow, so the sample's sign tells which limit.
        if (__builtin_add_overflow(sum, sample, &sum))
            sum = sample < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    // Dividing by 10 takes the mean of five and halves it in one step: 40, 50, 60, 50 and 50 add
    // up to 250 and give 25 ms. The clamp keeps the cast within int.
    latency = static_cast<int>(
        std::clamp<qint64>(sum / 10, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    Q_EMIT averageLatencyChanged();
}

void Participant::pingSent(qint64 sentAtMs)
{
    pingsAwaited[size_t(nextPingSlot)] = sentAtMs;
    // Wraps round to slot 0, so once the slots are full each new ping replaces the oldest one,
    // whose pong is then no longer accepted.
    nextPingSlot = (nextPingSlot + 1) % maxPingsAwaited;
}

// Accepts a pong only if its time equals that of a ping still awaited, so a round trip computed
// from an accepted one lies between 0 and pongWindowMs.
bool Participant::takePing(qint64 sentAtMs, qint64 nowMs)
{
    // noPing has to be refused by name, as it would equal an empty slot. A time later than now
    // would give a negative round trip.
    if (sentAtMs == noPing || sentAtMs > nowMs || sentAtMs < nowMs - pongWindowMs)
        return false;
    for (qint64& awaited : pingsAwaited) {
        if (awaited == sentAtMs) {
            // Emptied at the first match, so a duplicate of the same pong is not counted again.
            awaited = noPing;
            return true;
        }
    }
    return false;
}
