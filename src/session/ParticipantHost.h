#pragma once

#include <QString>

class Participant;
class QThread;
class SocketManager;

// What a participant needs from the session that owns it: the session's sockets
// and own endpoints, the peer capabilities by client version, and the peer's video
// threads. The session manager implements it.
class ParticipantHost
{
public:
    virtual ~ParticipantHost() = default;

    // The session's sockets; null before the first binding request.
    virtual SocketManager* socketManager() const = 0;
    // The capability mask of a client version, from the service's table.
    virtual int capabilities(const QString& version) const = 0;
    // The peer's video sender and receiver threads, owned by the participant; null
    // when there is none.
    virtual QThread* createVideoSender(Participant* participant) = 0;
    virtual QThread* createVideoReceiver(Participant* participant) = 0;
};
