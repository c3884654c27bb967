#pragma once

#include <QList>

class Participant;
class SocketManager;

// What the audio kernel reads of the running session; the session manager
// provides it. The participant list is read under participantsMutex only.
class SessionAudioSource
{
public:
    virtual ~SessionAudioSource() = default;

    // Read by the audio callback without a lock.
    virtual bool isSessionActive() const = 0;
    virtual const QList<Participant*>& sessionParticipants() const = 0;
    // The session's sockets; null before the first binding request.
    virtual SocketManager* sessionSockets() const = 0;
};
