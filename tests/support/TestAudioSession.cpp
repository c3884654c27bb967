/*
 * Builds a session around a real SocketManager that is pointed at a fake STUN server on loopback.
 * bind() creates the sockets, so it has to come before audioPort() and videoPort(), which use them
 * without a check. Peers are real Participant objects with this session as their host, which
 * answers for capabilities and video threads.
 */
#include "support/TestAudioSession.h"

#include "app/SettingsManager.h"
#include "session/DatagramSocket.h"
#include "session/Participant.h"
#include "session/SocketManager.h"
#include "support/FakeStunServer.h"
#include "video/VideoReceiver.h"
#include "video/VideoSender.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <miniupnpc/miniupnpc.h>

namespace {
// Serves as the UPnP discovery of the session's sockets: it finds no device and reports an error,
// so the outcome does not depend on a router in the network.
UPNPDev* noRouter(int* error)
{
    *error = UPNPDISCOVER_SOCKET_ERROR;
    return nullptr;
}
} // namespace

TestAudioSession::TestAudioSession() = default;

TestAudioSession::~TestAudioSession()
{
    // Peers are deleted in the destructor's body because members are destroyed only after it: the
    // sockets and the STUN server still exist while the peers go.
    qDeleteAll(peers);
}

bool TestAudioSession::bind()
{
    SettingsManager settings;
    settings.setPortForwardAuto(true);
    stun = std::make_unique<FakeStunServer>();
    // Peers are given another public address than ours, so their public endpoint is used.
    stun->setMappedAddress(QHostAddress(QStringLiteral("203.0.113.7")), 0);
    sockets = std::make_unique<SocketManager>();
    sockets->setUpnpDiscover(&noRouter);
    sockets->setStunServer(QStringLiteral("127.0.0.1"), stun->port());
    QSignalSpy binded(sockets.get(), &SocketManager::binded);
    sockets->request();
    // The signal's arrival is not enough; its first argument tells whether the sockets were bound.
    return binded.wait(5000) && binded.at(0).at(0).toBool();
}

quint16 TestAudioSession::audioPort() const
{
    return quint16(sockets->localAudioPort());
}

quint16 TestAudioSession::videoPort() const
{
    return quint16(sockets->localVideoPort());
}

Participant* TestAudioSession::addPeer(
    const QString& address, quint16 audioPort, quint16 videoPort, bool stereo, const QString& version)
{
    auto* peer = new Participant(this);
    // Ids follow the list size, so the first peer is "peer0". A version that is not empty wins
    // over the stereo flag: stereo with "h264" gives a peer without the stereo capability.
    peer->connectPeer(QJsonObject{{"user_id", QStringLiteral("peer%1").arg(peers.size())},
        {"user_name", QStringLiteral("Peer %1").arg(peers.size())},
        {"version",
            !version.isEmpty() ? version
                : stereo       ? "stereo"
                               : "mono"},
        {"public_address", address}, {"public_port", audioPort}, {"public_video_port", videoPort},
        {"public_control_port", 9}});
    peers.append(peer);
    return peer;
}

int TestAudioSession::capabilities(const QString& version) const
{
    if (version == QLatin1String("stereo"))
        return Participant::acceptsStereo;
    return version == QLatin1String("h264") ? Participant::decodesH264 : 0;
}

QThread* TestAudioSession::createVideoSender(Participant* participant)
{
    return videoThreads ? new VideoSender(participant, this) : nullptr;
}

QThread* TestAudioSession::createVideoReceiver(Participant* participant)
{
    return videoThreads ? new VideoReceiver(participant, this) : nullptr;
}
