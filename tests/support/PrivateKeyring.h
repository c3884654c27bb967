#pragma once

#include <QProcess>
#include <QString>

// A D-Bus session bus of our own with an unlocked gnome-keyring on it, for
// tests of the Secret Service path. start() points this process's
// DBUS_SESSION_BUS_ADDRESS at it: call it before anything uses D-Bus. Both
// daemons are stopped by their process ids when the object goes.
class PrivateKeyring
{
public:
    PrivateKeyring() = default;
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // False with a reason in error() when a daemon is missing or does not start.
    bool start();
    QString error() const { return failure; }
    QString busAddress() const { return address; }

private:
    bool secretsServiceIsUp() const;

    QProcess bus;
    QProcess keyring;
    QString address;
    QString failure;
};
