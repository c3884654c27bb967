// A client without a window for tests: the real Controller and its managers,
// scripted from the command line and standard input (see HeadlessClient). Each
// instance keeps its settings, access token and single-instance key under its
// own profile folder and gets its own UDP ports; it never looks for a router
// by UPnP.

#include "HeadlessClient.h"
#include "app/Controller.h"
#include "app/Logger.h"
#include "platform/InstanceGuard.h"
#include "session/SessionManager.h"
#include "session/SocketManager.h"
#include "support/FakeInternetGateway.h"
#include "support/SyntheticCameraCatalog.h"
#include "video/CameraManager.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const char usage[] = "usage: tarvane-headless --profile DIR [--service URL] [--cameras synthetic] [--stdin] "
                     "[--help] [COMMAND]...\n";

// Points every per-user location at the profile folder, before Qt reads any of
// them. The session bus is one that does not exist, so the token goes to a
// private file in the profile. (Left unset, the D-Bus library would start a bus
// of its own by forking this threaded process, whose child can then hang in
// the allocator before it runs the bus launcher, and this process with it.)
bool useProfile(const QByteArray& folder)
{
    const QByteArray root = QDir(QString::fromLocal8Bit(folder)).absolutePath().toLocal8Bit();
    const char* names[] = {"config", "data", "cache", "runtime"};
    const char* variables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
    for (int i = 0; i < 4; ++i) {
        const QString path = QString::fromLocal8Bit(root + '/' + names[i]);
        if (!QDir().mkpath(path))
            return false;
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(variables[i], path.toLocal8Bit());
    }
    qputenv("HOME", root);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/runtime/no-bus");
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QByteArray profile;
    QStringList commands;
    bool fromStdin = false;
    bool syntheticCameras = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc)
            profile = argv[++i];
        else if (std::strcmp(argv[i], "--cameras") == 0 && i + 1 < argc
            && std::strcmp(argv[i + 1], "synthetic") == 0)
            syntheticCameras = (++i, true);
        else if (std::strcmp(argv[i], "--service") == 0 && i + 1 < argc)
            qputenv("TARVANE_SERVICE_URL", argv[++i]);
        else if (std::strcmp(argv[i], "--stdin") == 0)
            fromStdin = true;
        else if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage, stdout);
            std::fputs(HeadlessClient::help().toLocal8Bit().constData(), stdout);
            return 0;
        } else
            commands.append(QString::fromLocal8Bit(argv[i]));
    }
    if (profile.isEmpty() || !useProfile(profile)) {
        std::fputs(usage, stderr);
        return 2;
    }

    // Screens are shared from the display (Xvfb in the tests); without one there
    // is no screen to share.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));

    InstanceGuard guard(InstanceGuard::keyForExecutable(QCoreApplication::applicationFilePath()));
    if (guard.isRunning()) {
        std::fputs("tarvane-headless: this profile is in use by another instance\n", stderr);
        return 0;
    }

    auto controller = std::make_unique<Controller>(&app);
    // The controller's log goes to "client.log" in the profile as it grows,
    // for a test to show when it failed. The console keeps only its tail: what
    // it let go before it was written is noted in its place.
    QFile log(QString::fromLocal8Bit(profile) + QStringLiteral("/client.log"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Logger* logger = controller->logger();
        QObject::connect(
            logger, &Logger::consoleChanged, &app, [&log, logger, written = qint64(0)]() mutable {
                qint64 end = 0;
                const QString text = logger->consoleSince(written, &end);
                const qint64 lost = end - written - text.size();
                if (lost > 0)
                    log.write(QByteArray("[") + QByteArray::number(lost)
                        + " characters of the log are not written]\n");
                log.write(text.toUtf8());
                log.flush();
                written = end;
            });
    }

    controller->sessionManager()->socketManager()->setUpnpDiscover(&FakeInternetGateway::noGateway);
    if (syntheticCameras)
        controller->cameraManager()->setCatalog(
            std::make_unique<SyntheticCameraCatalog>(SyntheticCameraCatalog::standard()));
    HeadlessClient client(controller.get());
    controller->editorReady();
    for (const QString& command : qAsConst(commands))
        client.enqueue(command);
    if (fromStdin)
        client.readStandardInput();
    std::puts("ready");
    std::fflush(stdout);

    const int status = app.exec();
    controller.reset(); // leaves a running session before the channel closes
    return status;
}
