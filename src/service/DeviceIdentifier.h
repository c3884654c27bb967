#pragma once

#include <QList>
#include <QString>

// The identifier a client sends with every channel message: the hardware
// address of the first non-loopback interface whose address does not begin
// with "00:00:00:00:00:00" (an interface without an address qualifies and
// gives an empty identifier); empty when no interface qualifies.
class DeviceIdentifier
{
public:
    struct Interface
    {
        bool loopback = false;
        QString hardwareAddress; // as Qt formats it: "AA:BB:..."
    };

    static QString choose(const QList<Interface>& interfaces);

    // The identifier of this host, from its interfaces in the platform's order.
    static QString ofThisHost();
};
