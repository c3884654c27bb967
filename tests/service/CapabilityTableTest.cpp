/*
 * Checks how a JSON reply that maps version strings to arrays of bit values turns into one integer
 * mask per version. Each data row goes through fromJson() and mask(), and elements or entries that
 * can't be used count as 0 instead of failing the lookup.
 */
#include "service/CapabilityTable.h"

#include <QJsonDocument>
#include <QtTest>

class CapabilityTableTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void masks_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("mask");

        const QByteArray table = R"({"3.9.0":[2,4],"3.8.0":[2]})";
        QTest::newRow("or of bits") << table << "3.9.0" << 6;
        QTest::newRow("one bit") << table << "3.8.0" << 2;
        QTest::newRow("unknown version") << table << "1.0.0" << 0;
        // Tells OR from addition: 2 | 2 | 4 is 6, while a sum would give 8.
        QTest::newRow("repeated bits") << QByteArray(R"({"v":[2,2,4]})") << "v" << 6;
        QTest::newRow("not an array") << QByteArray(R"({"v":6})") << "v" << 0;
        QTest::newRow("fraction counts 0") << QByteArray(R"({"v":[2.5,4]})") << "v" << 4;
        QTest::newRow("text counts 0") << QByteArray(R"({"v":["2",4]})") << "v" << 4;
        // 1e20 doesn't fit an int; only that element is lost, and the 1 after it still counts.
        QTest::newRow("too large counts 0") << QByteArray(R"({"v":[1e20,1]})") << "v" << 1;
        QTest::newRow("empty array") << QByteArray(R"({"v":[]})") << "v" << 0;
    }

    void masks()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, version);
        QFETCH(int, mask);
        const CapabilityTable table = CapabilityTable::fromJson(QJsonDocument::fromJson(reply).object());
        QCOMPARE(table.mask(version), mask);
    }
};

QTEST_GUILESS_MAIN(CapabilityTableTest)
#include "CapabilityTableTest.moc"
