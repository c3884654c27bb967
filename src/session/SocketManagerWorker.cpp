/*
 * Learns which public ports lead to this machine and reports them once. start() first asks the
 * router for port mappings by UPnP, all within that one call. With manual forwarding, or when UPnP
 * fails, it sends a STUN request from each of three sockets and returns to the event loop, where
 * answers, socket errors and the time-out arrive as slots. The sockets table carries each port's
 * text, JSON keys and progress, and mapping collects the STUN answers until all three entries are
 * done. The outcome goes through report() or fail(), and the first call wins.
 */
#include "session/SocketManagerWorker.h"

#include "app/Logger.h"
#include "session/StunMessage.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <miniupnpc/upnpcommands.h>

namespace {

void log(const QString& message)
{
    Logger::instance()->setConsole(QStringLiteral("SocketManager - ") + message);
}

// A line that each datagram on a STUN socket can cause: once with a count per
// socket and line.
void repeatingLog(const char* socket, const QString& message)
{
    Logger::instance()->setConsoleRepeating(
        QStringLiteral("SocketManager %1 %2").arg(QLatin1String(socket), message),
        QStringLiteral("SocketManager - ") + message);
}

} // namespace

// The first argument is the time in milliseconds to wait for devices to answer. The caller owns
// the returned list and frees it with freeUPNPDevlist().
UPNPDev* SocketManagerWorker::discoverOnNetwork(int* error)
{
    return upnpDiscover(100, nullptr, nullptr, 0, 0, 2, error);
}

SocketManagerWorker::SocketManagerWorker(QObject* parent)
    : QObject(parent)
    , timeoutTimer(new QTimer(this))
{
    // The order audio, video, control is fixed: setPorts() and requestUpnp() rely on these
    // indexes. The port texts are what UPnP asks for unless setPorts() replaces them; the STUN
    // sockets are not bound to them.
    sockets[0] = {nullptr, {}, false, QStringLiteral("50000"), "audio", "localAudioPort", "publicAudioPort"};
    sockets[1] = {nullptr, {}, false, QStringLiteral("50001"), "video", "localVideoPort", "publicVideoPort"};
    sockets[2]
        = {nullptr, {}, false, QStringLiteral("50002"), "control", "localControlPort", "publicControlPort"};
    // The timer is a child of the worker and so moves with it to the worker's thread, where it has
    // to be started and stopped.
    timeoutTimer->setSingleShot(true);
    timeoutTimer->setTimerType(Qt::PreciseTimer);
    timeoutTimer->setInterval(stunTimeoutMs);
    connect(timeoutTimer, &QTimer::timeout, this, &SocketManagerWorker::stunTimedOut);
}

SocketManagerWorker::~SocketManagerWorker()
{
    for (StunSocket& entry : sockets)
        delete entry.socket;
    if (devices)
        freeUPNPDevlist(devices);
}

void SocketManagerWorker::setManualPortForwarding(bool manual)
{
    manualPortForwarding = manual;
}

void SocketManagerWorker::setStunServer(const QString& host, int port)
{
    stunHost = host;
    stunPort = port;
}

void SocketManagerWorker::setPorts(const QString& audio, const QString& video, const QString& control)
{
    sockets[0].portText = audio;
    sockets[1].portText = video;
    sockets[2].portText = control;
}

void SocketManagerWorker::setUpnpDiscover(UpnpDiscover function)
{
    discover = std::move(function);
}

void SocketManagerWorker::start()
{
    for (StunSocket& entry : sockets)
        entry.socket = new QUdpSocket(this);
    if (manualPortForwarding || !requestUpnp())
        requestStun();
}

// Returns true only after report(). Each false return has released what the library allocated, so
// start() can go on to STUN with nothing held.
bool SocketManagerWorker::requestUpnp()
{
    log(QStringLiteral("Requesting UPNP"));
    int error = 0;
    devices = discover ? discover(&error) : nullptr;
    // An empty discover function counts as no device. A list that comes together with an error is
    // freed here.
    if (!devices || error != UPNPDISCOVER_SUCCESS) {
        log(QStringLiteral("UPNP failed: could not discover UPNP device"));
        if (devices)
            freeUPNPDevlist(devices);
        devices = nullptr;
        return false;
    }

    const int igd = UPNP_GetValidIGD(devices, &urls, &igdData, lanAddress, sizeof lanAddress);
    // Only 1, a connected gateway, will do. Zero means that no gateway was found and urls holds
    // nothing to free; the other results need the release.
    if (igd != 1) {
        log(QStringLiteral("UPNP failed: no valid Internet Gateway Device could be connected to"));
        if (igd != 0)
            FreeUPNPUrls(&urls);
        freeUPNPDevlist(devices);
        devices = nullptr;
        return false;
    }

    // Releases what the library allocated, whatever way this ends.
    auto release = [this] {
        FreeUPNPUrls(&urls);
        freeUPNPDevlist(devices);
        // Null keeps the destructor from freeing the list a second time.
        devices = nullptr;
    };

    if (UPNP_GetExternalIPAddress(urls.controlURL, igdData.first.servicetype, externalAddress) != 0) {
        log(QStringLiteral("UPNP failed: could not get external IP address"));
        release();
        return false;
    }

    const QByteArray audio = sockets[0].portText.toLatin1();
    const QByteArray video = sockets[1].portText.toLatin1();
    const QByteArray control = sockets[2].portText.toLatin1();
    log(QStringLiteral("Attempting to map UPNP ports: Audio: %1 Video: %2")
            .arg(sockets[0].portText, sockets[1].portText));
    // Clears mappings left on the audio and video ports. The results are ignored, since a port
    // without a mapping gives an error too.
    UPNP_DeletePortMapping(urls.controlURL, igdData.first.servicetype, audio.constData(), "UDP", nullptr);
    UPNP_DeletePortMapping(urls.controlURL, igdData.first.servicetype, video.constData(), "UDP", nullptr);
    int results[3];
    const QByteArray* ports[3] = {&audio, &video, &control};
    // The port is the same outside and inside: with "50000", UDP arriving at the router's port
    // 50000 goes to port 50000 of lanAddress. All three are tried even after a failure, so the log
    // line below shows every code.
    for (int i = 0; i < 3; ++i)
        results[i] = UPNP_AddPortMapping(urls.controlURL, igdData.first.servicetype, ports[i]->constData(),
            ports[i]->constData(), lanAddress, "Tarvane", "UDP", nullptr, nullptr);
    if (results[0] != 0 || results[1] != 0 || results[2] != 0) {
        log(QStringLiteral("UPNP could not map ports: %1 %2 %3")
                .arg(results[0])
                .arg(results[1])
                .arg(results[2]));
        release();
        return false;
    }

    QJsonObject result;
    result[QStringLiteral("localAddress")] = QString::fromLatin1(lanAddress);
    result[QStringLiteral("publicAddress")] = QString::fromLatin1(externalAddress);
    for (const StunSocket& entry : sockets) {
        result[QLatin1String(entry.localPortKey)] = entry.portText.toInt();
        result[QLatin1String(entry.publicPortKey)] = entry.portText.toInt();
    }
    release();

    const QString line = QStringLiteral("%1 - address %2; audio port: %3; video port: %4; control port: %5");
    // The keys are built from the side, as in "public" + "AudioPort" = publicAudioPort, and have
    // to match the names in the sockets table.
    for (const char* side : {"public", "local"}) {
        const QString prefix = QLatin1String(side);
        log(line.arg(prefix, result[prefix + QStringLiteral("Address")].toString())
                .arg(result[prefix + QStringLiteral("AudioPort")].toInt())
                .arg(result[prefix + QStringLiteral("VideoPort")].toInt())
                .arg(result[prefix + QStringLiteral("ControlPort")].toInt()));
    }
    report(result);
    return true;
}

void SocketManagerWorker::requestStun()
{
    log(QStringLiteral("Requesting STUN"));
    for (StunSocket& entry : sockets) {
        connect(entry.socket, SIGNAL(readyRead()), this, SLOT(handleStunRequestResponse()));
        connect(entry.socket, SIGNAL(error(QAbstractSocket::SocketError)), this,
            SLOT(socketError(QAbstractSocket::SocketError)));
    }
    log(QStringLiteral("Contacting %1:%2").arg(stunHost).arg(stunPort));

    if (stunHost.isEmpty()) {
        fail(QStringLiteral("no STUN server is known"));
        return;
    }
    if (stunPort < 1 || stunPort > 65535) {
        fail(QStringLiteral("invalid STUN server port %1").arg(stunPort));
        return;
    }
    // Resolved first: a datagram written while a name is still being looked up is lost.
    QHostAddress server;
    // A numeric address needs no lookup. Otherwise fromName() blocks this thread until it has an
    // answer, and the first IPv4 result is taken. An IPv6 address such as ::1 parses here but is
    // refused by the protocol check below.
    if (!server.setAddress(stunHost)) {
        const QHostInfo info = QHostInfo::fromName(stunHost);
        for (const QHostAddress& candidate : info.addresses()) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                server = candidate;
                break;
            }
        }
    }
    if (server.protocol() != QAbstractSocket::IPv4Protocol) {
        fail(QStringLiteral("could not resolve the STUN server %1").arg(stunHost));
        return;
    }

    // One time limit covers all three sockets; the name lookup above is not part of it.
    timeoutTimer->start();
    for (StunSocket& entry : sockets) {
        entry.transactionId = StunMessage::newTransactionId();
        // Connecting a UDP socket sends nothing: it fixes the peer, so datagrams from elsewhere
        // are not delivered, and makes the system choose the local address that handleStunAnswer()
        // reports.
        entry.socket->connectToHost(server, static_cast<quint16>(stunPort), QIODevice::ReadWrite);
        if (entry.socket->state() != QAbstractSocket::ConnectedState
            && !entry.socket->waitForConnected(1000)) {
            fail(QStringLiteral("could not open the %1 STUN socket").arg(QLatin1String(entry.name)));
            return;
        }
        entry.socket->write(StunMessage::bindingRequestFor(entry.transactionId));
    }
}

void SocketManagerWorker::handleStunRequestResponse()
{
    auto* socket = qobject_cast<QUdpSocket*>(sender());
    for (StunSocket& entry : sockets) {
        if (entry.socket != socket || entry.done)
            continue;
        // A server may send many datagrams: this line once with a count.
        repeatingLog(entry.name, QStringLiteral("fetching response from STUN server"));
        // Datagrams that are not our answer are skipped; the time-out covers a server
        // that never gives one.
        while (!entry.done && !reported && socket->hasPendingDatagrams()) {
            // Reading goes on until nothing is pending, because Qt does not signal readyRead again
            // while a datagram is left unread. It stops once the entry is done, as
            // handleStunAnswer() has then closed the socket.
            const QNetworkDatagram datagram = socket->receiveDatagram(2048);
            handleStunAnswer(entry, datagram.data(), static_cast<quint16>(datagram.senderPort()));
        }
    }
    if (!reported && sockets[0].done && sockets[1].done && sockets[2].done)
        report(mapping);
}

// Only a valid binding response finishes the entry. Unrelated datagrams and binding requests are
// ignored and the socket keeps waiting, while a binding error ends the whole request without
// waiting for the time-out.
void SocketManagerWorker::handleStunAnswer(StunSocket& entry, const QByteArray& datagram, quint16 senderPort)
{
    const StunMessage::Response response = StunMessage::parse(datagram, entry.transactionId);
    if (!response.valid) {
        repeatingLog(entry.name, QStringLiteral("ignored a datagram that is not the answer to our request"));
        return;
    }
    switch (response.type) {
    case StunMessage::bindingResponse:
        log(QStringLiteral("received a binding response"));
        break;
    case StunMessage::bindingError:
        log(QStringLiteral("received a binding error"));
        fail(QStringLiteral("the STUN server refused the %1 request").arg(QLatin1String(entry.name)));
        return;
    case StunMessage::bindingRequest:
        repeatingLog(entry.name, QStringLiteral("received a binding request"));
        return;
    default:
        return;
    }

    log(QStringLiteral("getting mapped address..."));
    quint16 publicPort = senderPort;
    if (response.hasMappedAddress) {
        const QString address = response.address.toString();
        log(QStringLiteral("mapped to: %1:%2").arg(address).arg(response.port));
        mapping[QStringLiteral("publicAddress")] = address;
        publicPort = response.port;
    }
    // Address and port are read before close() below, which resets them. Every socket writes the
    // same localAddress key, so the last answer decides it.
    mapping[QStringLiteral("localAddress")] = entry.socket->localAddress().toString();
    int localPort = entry.socket->localPort();
    int mappedPort = publicPort;
    // With manual forwarding STUN supplies only the addresses. If the text is "50000" and the STUN
    // socket used 61234, seen outside as 40123, both ports are still reported as 50000.
    if (manualPortForwarding)
        localPort = mappedPort = entry.portText.toInt();
    mapping[QLatin1String(entry.publicPortKey)] = mappedPort;
    mapping[QLatin1String(entry.localPortKey)] = localPort;
    entry.done = true;
    // Frees the local port for the socket manager's own socket.
    entry.socket->disconnect(this);
    entry.socket->close();
    log(QStringLiteral("%1 socket * local - %2:%3 * public - %4:%5*")
            .arg(QLatin1String(entry.name), mapping[QStringLiteral("localAddress")].toString())
            .arg(localPort)
            .arg(mapping[QStringLiteral("publicAddress")].toString())
            .arg(mappedPort));
}

// An error on one socket ends the request for all three. Finished sockets are disconnected and no
// longer get here.
void SocketManagerWorker::socketError(QAbstractSocket::SocketError error)
{
    fail(QStringLiteral("STUN socket error %1").arg(static_cast<int>(error)));
}

// Also ends a request in which only one or two sockets were answered: a partial mapping is not
// reported.
void SocketManagerWorker::stunTimedOut()
{
    fail(QStringLiteral("no answer from the STUN server within %1 ms").arg(stunTimeoutMs));
}

void SocketManagerWorker::fail(const QString& reason)
{
    if (reported)
        return;
    // Set before the signal, so a later time-out, socket error or answer is stopped by the guard
    // above.
    reported = true;
    timeoutTimer->stop();
    log(reason);
    Q_EMIT failed();
}

void SocketManagerWorker::report(const QJsonObject& result)
{
    if (reported)
        return;
    reported = true;
    timeoutTimer->stop();
    Q_EMIT ready(result);
}
