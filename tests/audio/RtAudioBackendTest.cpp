#include "audio/RtAudioBackend.h"

#include "app/Logger.h"

#include <QtTest>
#include <iostream>
#include <sstream>

namespace {
QStringList warnings;

void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        warnings.append(message);
}

const QString unreachable
    = QStringLiteral("AudioEngine - No sound server is reachable: no audio devices until one is");
const QString reachableAgain = QStringLiteral("AudioEngine - The sound server is reachable again");
} // namespace

// The library opened on PulseAudio, probed the way the engine probes it every
// few seconds, with and without a server to reach.
class RtAudioBackendTest : public QObject
{
    Q_OBJECT

private:
    QByteArray realServer;
    std::ostringstream libraryOutput;
    std::streambuf* standardError = nullptr;
    QtMessageHandler previousHandler = nullptr;

private Q_SLOTS:
    void init()
    {
        realServer = qgetenv("PULSE_SERVER");
        qunsetenv("TARVANE_AUDIO_API");
        warnings.clear();
        libraryOutput.str(std::string());
        standardError = std::cerr.rdbuf(libraryOutput.rdbuf());
        previousHandler = qInstallMessageHandler(keepWarning);
    }

    void cleanup()
    {
        qInstallMessageHandler(previousHandler);
        std::cerr.rdbuf(standardError);
        if (realServer.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", realServer);
    }

    // Without a server the probes find no devices and say so once, not once a
    // probe; the library itself prints nothing.
    void missingServerIsSaidOnce()
    {
        const QString missing = QDir::temp().filePath(
            QStringLiteral("tarvane-no-pulse-%1/native").arg(QCoreApplication::applicationPid()));
        qputenv("PULSE_SERVER", ("unix:" + missing).toLocal8Bit());
        RtAudioBackend backend;
        for (int probe = 0; probe < 3; ++probe)
            QCOMPARE(backend.deviceCount(), 0u);
        QCOMPARE(warnings, QStringList{unreachable});
        QVERIFY2(libraryOutput.str().empty(), libraryOutput.str().c_str());
        QVERIFY(Logger::instance()->console().contains(unreachable));
    }

    // A server that comes back is said once too.
    void changesAreSaid()
    {
        if (realServer.isEmpty())
            QSKIP("No private PulseAudio server: run through scripts/test");
        qputenv("PULSE_SERVER", "unix:/nonexistent/tarvane/native");
        RtAudioBackend backend;
        QCOMPARE(backend.deviceCount(), 0u);
        qputenv("PULSE_SERVER", realServer);
        QVERIFY(backend.deviceCount() > 0);
        QVERIFY(backend.deviceCount() > 0);
        // Once reached, the device watcher keeps its own connection to the
        // server: a new address no longer matters, only that connection's end.
        qputenv("PULSE_SERVER", "unix:/nonexistent/tarvane/native");
        QVERIFY(backend.deviceCount() > 0);
        QCOMPARE(warnings, (QStringList{unreachable, reachableAgain}));
        QVERIFY2(libraryOutput.str().empty(), libraryOutput.str().c_str());
    }
};

QTEST_GUILESS_MAIN(RtAudioBackendTest)
#include "RtAudioBackendTest.moc"
