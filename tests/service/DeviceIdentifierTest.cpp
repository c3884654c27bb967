/*
 * Runs the choice of a device identifier over hand-made interface lists, so the result does not
 * depend on the machine's network hardware. The first entry in list order that is neither loopback
 * nor all zeros gives its address, and an empty string comes back when there is none.
 */
#include "service/DeviceIdentifier.h"

#include <QtTest>

using Interfaces = QList<DeviceIdentifier::Interface>;
// Table columns pass their values through Qt's meta-type system, so the list type is declared to
// it for addColumn() and QFETCH().
Q_DECLARE_METATYPE(Interfaces)

class DeviceIdentifierTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choose_data()
    {
        QTest::addColumn<Interfaces>("interfaces");
        QTest::addColumn<QString>("identifier");

        const DeviceIdentifier::Interface lo{true, "00:00:00:00:00:00"};
        const DeviceIdentifier::Interface eth{false, "52:54:00:12:34:56"};
        const DeviceIdentifier::Interface wifi{false, "AA:BB:CC:DD:EE:FF"};
        const DeviceIdentifier::Interface zero{false, "00:00:00:00:00:00"};
        // Eight groups instead of six: comparing with one fixed six-group zero address would let
        // this one through.
        const DeviceIdentifier::Interface longZero{false, "00:00:00:00:00:00:00:00"};
        const DeviceIdentifier::Interface noAddress{false, ""};
        const DeviceIdentifier::Interface loopbackWithAddress{true, "11:22:33:44:55:66"};

        QTest::newRow("first qualifying") << Interfaces{lo, eth, wifi} << "52:54:00:12:34:56";
        QTest::newRow("platform order") << Interfaces{wifi, eth} << "AA:BB:CC:DD:EE:FF";
        QTest::newRow("zero address skipped") << Interfaces{zero, wifi} << "AA:BB:CC:DD:EE:FF";
        QTest::newRow("longer zero address skipped") << Interfaces{longZero, eth} << "52:54:00:12:34:56";
        QTest::newRow("loopback skipped whatever its address")
            << Interfaces{loopbackWithAddress, wifi} << "AA:BB:CC:DD:EE:FF";
        // An empty address is not skipped like a zero one: the search stops there and eth is never
        // used. The result looks the same as when nothing qualifies.
        QTest::newRow("empty address qualifies") << Interfaces{lo, noAddress, eth} << "";
        QTest::newRow("only loopback") << Interfaces{lo} << "";
        QTest::newRow("none") << Interfaces{} << "";
        QTest::newRow("only zero") << Interfaces{zero, lo} << "";
    }

    void choose()
    {
        QFETCH(Interfaces, interfaces);
        QFETCH(QString, identifier);
        QCOMPARE(DeviceIdentifier::choose(interfaces), identifier);
    }
};

QTEST_GUILESS_MAIN(DeviceIdentifierTest)
#include "DeviceIdentifierTest.moc"
