// Feeds arbitrary control datagrams to the session's control-datagram handler,
// as if they came from a known peer's control port, from its audio port or from
// a stranger (the first input byte chooses). Any input must be answered, measured
// or dropped, never crash.

#include "session/Participant.h"
#include "session/ParticipantHost.h"
#include "session/SessionManager.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>

namespace {

// A session without sockets: answers are built and then not sent.
class NoSockets : public ParticipantHost
{
public:
    SocketManager* socketManager() const override { return nullptr; }
    int capabilities(const QString&) const override { return 0; }
    QThread* createVideoSender(Participant*) override { return nullptr; }
    QThread* createVideoReceiver(Participant*) override { return nullptr; }
};

// Two connected peers on loopback, with audio, video and control ports 40000-40002
// and 40003-40005.
struct Peers
{
    NoSockets host;
    Participant first{&host};
    Participant second{&host};
    QList<Participant*> list{&first, &second};

    Peers()
    {
        for (int i = 0; i < 2; ++i) {
            list.at(i)->connectPeer(QJsonObject{{"user_id", QString::number(i)},
                {"public_address", "127.0.0.1"}, {"public_port", 40000 + 3 * i},
                {"public_video_port", 40001 + 3 * i}, {"public_control_port", 40002 + 3 * i}});
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Peers peers;
    if (size == 0)
        return 0;

    const quint16 ports[] = {40002, 40005, 40000, 9};
    const QHostAddress senders[] = {QHostAddress::LocalHost, QHostAddress(QStringLiteral("::ffff:127.0.0.1")),
        QHostAddress(QStringLiteral("127.0.0.2"))};
    const quint16 port = ports[data[0] & 3];
    const QHostAddress& sender = senders[(data[0] >> 2) % 3];
    SessionManager::handleControlDatagram(peers.list, reinterpret_cast<const char*>(data + 1),
        static_cast<qint64>(size - 1), sender, port, 1700000000000);
    return 0;
}
