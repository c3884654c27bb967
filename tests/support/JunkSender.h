#pragma once

#include <QByteArray>
#include <QThread>
#include <atomic>
#include <vector>

// Sends junk datagrams to a loopback port for a while, from its own thread and
// a plain socket: as fast as it can, or at about perSecond. By default each is
// 16 bytes of junk from a socket of its own; with spoof(), the given datagrams in
// turn, as if they came from another address and port (the endpoint of a peer
// the receiver knows), through a raw socket, which needs root.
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

    // Before start(): the IPv4 address (host order) that sends and receives, the
    // port they seem to come from, and what they hold.
    void spoof(quint32 address, quint16 fromPort, std::vector<QByteArray> datagrams)
    {
        spoofedAddress = address;
        sourcePort = fromPort;
        payloads = std::move(datagrams);
    }

    qint64 sent() const { return count.load(); }

protected:
    void run() override;

private:
    quint16 target;
    int duration;
    int rate;
    quint32 spoofedAddress = 0;
    quint16 sourcePort = 0;
    std::vector<QByteArray> payloads;
    std::atomic<qint64> count{0};
};
