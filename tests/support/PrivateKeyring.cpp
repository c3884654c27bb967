/*
 * Runs a D-Bus daemon and a keyring daemon as child processes and reports success only once the
 * Secret Service name is taken on that bus. start() depends on its order: the address printed by
 * the first daemon goes into the environment of this process, of the keyring and of the queries in
 * secretsServiceIsUp(). A failed step leaves its reason in failure and the daemons already started
 * to the destructor.
 */
#include "support/PrivateKeyring.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

PrivateKeyring::~PrivateKeyring()
{
    // The keyring goes first because it is connected to the bus. Each daemon gets three seconds to
    // end by itself before it is killed.
    for (QProcess* process : {&keyring, &bus}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

bool PrivateKeyring::start()
{
    bus.start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted(5000)) {
        failure = QStringLiteral("dbus-daemon does not start");
        return false;
    }
    QDeadlineTimer deadline(10000);
    // Waits for a complete line, so that the address is not read in part; waitForReadyRead() takes
    // in the output without an event loop.
    while (!bus.canReadLine() && !deadline.hasExpired())
        bus.waitForReadyRead(100);
    address = QString::fromUtf8(bus.readLine()).trimmed();
    if (address.isEmpty()) {
        failure = QStringLiteral("dbus-daemon printed no address");
        return false;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    keyring.setProcessEnvironment(environment);
    keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!keyring.waitForStarted(5000)) {
        failure = QStringLiteral("gnome-keyring-daemon does not start");
        return false;
    }
    // The password goes in on standard input; nothing runs an event loop
    // here, so wait for it to be written.
    keyring.write("test-keyring-password");
    keyring.waitForBytesWritten(5000);
    // The end of input marks the end of the password, which is written without a newline.
    keyring.closeWriteChannel();

    deadline.setRemainingTime(60000); // a busy machine starts it slowly
    // A started process does not yet serve requests, so the name on the bus is what counts.
    while (!secretsServiceIsUp()) {
        if (deadline.hasExpired() || keyring.state() == QProcess::NotRunning) {
            failure = QStringLiteral("gnome-keyring-daemon did not take the Secret Service name");
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

bool PrivateKeyring::secretsServiceIsUp() const
{
    QProcess query;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    query.setProcessEnvironment(environment);
    // Asks the bus itself who owns the name, which does not start a service as a call to the name
    // could.
    query.start(QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
            QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
            QStringLiteral("string:org.freedesktop.secrets")});
    if (!query.waitForFinished(30000)) {
        query.kill(); // leaves no query behind
        query.waitForFinished(5000);
        return false;
    }
    // A query that fails prints no such reply and so counts as not up.
    return query.readAllStandardOutput().contains("boolean true");
}
