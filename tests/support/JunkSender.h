#pragma once

#include <QThread>
#include <atomic>

// Sends 16-byte junk datagrams from a socket of its own to a loopback port for
// a while, from its own thread and a plain socket: as fast as it can, or at
// about perSecond.
class JunkSender : public QThread
{
public:
    JunkSender(quint16 port, int durationMs, int perSecond = 0)
        : target(port)
        , duration(durationMs)
        , rate(perSecond)
    {
    }
    ~JunkSender() override { wait(); }

    qint64 sent() const { return count.load(); }

protected:
    void run() override;

private:
    quint16 target;
    int duration;
    int rate;
    std::atomic<qint64> count{0};
};
