// A stand-in for the online service on this machine: accounts, profile, the
// service facts, the event channel with its session routing, the port test
// (which answers loopback endpoints only) and a STUN server, kept in memory for
// as long as it runs.
// It serves on 127.0.0.1 only and prints its URL on the first line of its
// output.

#include "support/FakeStunServer.h"
#include "support/fakeservice/FakeService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvane-localservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Tarvane service on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to listen on (default: a free one)."), QStringLiteral("port"),
        QStringLiteral("0"));
    parser.addOption(portOption);
    parser.process(app);

    bool valid = false;
    const uint port = parser.value(portOption).toUInt(&valid);
    if (!valid || port > 65535) {
        std::fprintf(
            stderr, "tarvane-localservice: invalid port \"%s\"\n", qPrintable(parser.value(portOption)));
        return 2;
    }

    FakeService service;
    if (!service.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "tarvane-localservice: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Clients resolve no names for it: the STUN server is named by its IPv4 literal.
    FakeStunServer stun;
    service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
    std::printf("%s\n", qPrintable(service.url()));
    std::fflush(stdout);
    return app.exec();
}
