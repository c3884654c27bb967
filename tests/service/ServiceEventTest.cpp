/*
 * Checks how received text is turned into an event name and a payload object. Each row gives raw
 * bytes and the two expected fields; parse() reports no error, so unusable input shows up as an
 * empty name with an empty payload. The rows go from well-formed frames through wrong types and
 * broken JSON to repeated keys.
 */
#include "service/ServiceEvent.h"

#include <QtTest>

class ServiceEventTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QJsonObject>("payload");

        QTest::newRow("event and payload")
            << QByteArray(R"({"event":"participant_left","payload":{"id":"7"}})") << "participant_left"
            << QJsonObject{{"id", "7"}};
        QTest::newRow("no payload") << QByteArray(R"({"event":"session_cancelled"})") << "session_cancelled"
                                    << QJsonObject();
        QTest::newRow("payload not an object")
            << QByteArray(R"({"event":"e","payload":[1,2]})") << "e" << QJsonObject();
        // The fields are judged separately: a number as the name gives an empty name, yet the
        // payload is kept.
        QTest::newRow("event not text")
            << QByteArray(R"({"event":5,"payload":{"a":1}})") << "" << QJsonObject{{"a", 1}};
        QTest::newRow("array") << QByteArray(R"([{"event":"e"}])") << "" << QJsonObject();
        QTest::newRow("not json") << QByteArray("hello there") << "" << QJsonObject();
        QTest::newRow("empty") << QByteArray() << "" << QJsonObject();
        // The name is complete before the cut, but nothing is taken from text that does not parse
        // as a whole.
        QTest::newRow("truncated") << QByteArray("{\"event\":\"e\",\"payl") << "" << QJsonObject();
        // Frames naming a key twice are refused whole.
        QTest::newRow("repeated object key")
            << QByteArray("{\"event\":\"e\",\"payload\":{\"a\":{\"b\":1},\"a\":{}}}") << "" << QJsonObject();
        QTest::newRow("repeated escaped key")
            << QByteArray("{\"event\":\"e\",\"payload\":{},\"p\\u0061yload\":{}}") << "" << QJsonObject();
        QTest::newRow("same key in sibling objects")
            << QByteArray("{\"event\":\"e\",\"payload\":{\"x\":{\"a\":1},\"y\":{\"a\":2}}}") << "e"
            << QJsonObject{{"x", QJsonObject{{"a", 1}}}, {"y", QJsonObject{{"a", 2}}}};
        // The escaped quote and colon belong to the name, and "event" reappears only as a value,
        // so neither counts as a key.
        QTest::newRow("key-like text in a string")
            << QByteArray("{\"event\":\"a\\\":\",\"payload\":{\"k\":\"event\"}}")
            << "a\":" << QJsonObject{{"k", "event"}};
        // The explicit lengths, 15 bytes and 3, are needed because a plain C string would end at
        // the zero byte.
        QTest::newRow("nul inside") << QByteArray("{\"event\":\"e\0x\"}", 15) << QString::fromUtf8("e\0x", 3)
                                    << QJsonObject();
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, event);
        QFETCH(QJsonObject, payload);
        const ServiceEvent parsed = ServiceEvent::parse(text);
        QCOMPARE(parsed.event, event);
        QCOMPARE(parsed.payload, payload);
    }
};

QTEST_GUILESS_MAIN(ServiceEventTest)
#include "ServiceEventTest.moc"
