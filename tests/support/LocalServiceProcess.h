#pragma once

#include <QProcess>
#include <QString>
#include <QTest>

// Starts the tarvane-localservice program in process and returns the URL it
// serves at (its first line), or an empty string when it did not come up. Header
// only: the program's path comes from the test's own build definitions.
inline QString startLocalService(QProcess& service)
{
    service.setProgram(QStringLiteral(TARVANE_BINARY_DIR "/tests/tarvane-localservice"));
    service.setArguments({QStringLiteral("--port"), QStringLiteral("0")});
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start();
    if (!service.waitForStarted(30000)
        || !QTest::qWaitFor([&service] { return service.canReadLine(); }, 30000))
        return QString();
    const QString url = QString::fromUtf8(service.readLine()).trimmed();
    return url.startsWith(QLatin1String("http://127.0.0.1:")) ? url : QString();
}
