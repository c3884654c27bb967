#pragma once

#include "audio/SessionAudioSource.h"
#include "session/ParticipantHost.h"

#include <QHostAddress>
#include <QList>
#include <atomic>
#include <memory>

class FakeStunServer;
class Participant;
class SocketManager;

// A running session for the audio kernel: session sockets really bound on
// loopback (through a fake STUN server), and remote participants reached at
// loopback addresses the test chooses. Peer client version "stereo" has the
// stereo capability, "h264" the H.264 one, any other none. With video threads on,
// every peer added from then on gets its real video sender and receiver.
class TestAudioSession : public SessionAudioSource, public ParticipantHost
{
public:
    TestAudioSession();
    ~TestAudioSession() override;

    // Binds the session's sockets; false when they could not be had.
    bool bind();
    quint16 audioPort() const;
    quint16 videoPort() const;

    // A connected remote participant at address and ports.
    Participant* addPeer(const QString& address, quint16 audioPort, quint16 videoPort = 9,
        bool stereo = false, const QString& version = QString());
    void setActive(bool active) { activeFlag = active; }
    void setVideoThreads(bool on) { videoThreads = on; }

    bool isSessionActive() const override { return activeFlag.load(); }
    const QList<Participant*>& sessionParticipants() const override { return peers; }
    SocketManager* sessionSockets() const override { return sockets.get(); }

    SocketManager* socketManager() const override { return sockets.get(); }
    int capabilities(const QString& version) const override;
    QThread* createVideoSender(Participant* participant) override;
    QThread* createVideoReceiver(Participant* participant) override;

private:
    std::unique_ptr<FakeStunServer> stun;
    std::unique_ptr<SocketManager> sockets;
    QList<Participant*> peers;
    std::atomic<bool> activeFlag{true};
    bool videoThreads = false;
};
