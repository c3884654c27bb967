/*
 * Reads the host's network interfaces into plain records and picks one address, so the choice
 * itself depends on no hardware.
 */
#include "service/DeviceIdentifier.h"

#include <QNetworkInterface>

QString DeviceIdentifier::choose(const QList<Interface>& interfaces)
{
    for (const Interface& candidate : interfaces) {
        // A prefix test also skips longer all-zero addresses, which an equality test would let
        // through.
        if (candidate.loopback || candidate.hardwareAddress.startsWith(QLatin1String("00:00:00:00:00:00")))
            continue;
        return candidate.hardwareAddress;
    }
    return QString();
}

QString DeviceIdentifier::ofThisHost()
{
    QList<Interface> interfaces;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& each : all)
        interfaces.append({each.flags().testFlag(QNetworkInterface::IsLoopBack), each.hardwareAddress()});
    return choose(interfaces);
}
