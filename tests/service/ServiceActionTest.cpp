/*
 * Checks how an action message becomes the compact JSON text sent to the service. The frames()
 * rows go through message() and then frame(), and the result is parsed back and compared as an
 * object, so key order does not matter. A separate test gives frame() a message that already has a
 * token and device, to show which values win.
 */
#include "service/ServiceAction.h"

#include <QJsonDocument>
#include <QtTest>

class ServiceActionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frames_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QJsonObject>("expected");

        // An empty payload leaves the "payload" key out altogether, whereas an empty token or
        // device identifier, as in the rows below, is still sent as "".
        QTest::newRow("no payload") << "hello" << QJsonObject() << "t1"
                                    << "AA:BB:CC:DD:EE:FF"
                                    << QJsonObject{{"action", "hello"}, {"token", "t1"},
                                           {"device_identifier", "AA:BB:CC:DD:EE:FF"}};
        QTest::newRow("payload") << "join_session" << QJsonObject{{"session_id", "s1"}} << "t1"
                                 << ""
                                 << QJsonObject{{"action", "join_session"},
                                        {"payload", QJsonObject{{"session_id", "s1"}}}, {"token", "t1"},
                                        {"device_identifier", ""}};
        QTest::newRow("empty token") << "ping" << QJsonObject() << ""
                                     << "x"
                                     << QJsonObject{
                                            {"action", "ping"}, {"token", ""}, {"device_identifier", "x"}};
    }

    void frames()
    {
        QFETCH(QString, action);
        QFETCH(QJsonObject, payload);
        QFETCH(QString, token);
        QFETCH(QString, device);
        QFETCH(QJsonObject, expected);

        const QByteArray frame = ServiceAction::frame(ServiceAction::message(action, payload), token, device);
        // The values in the rows hold no spaces, so a space here would mean the JSON was written
        // in an indented form.
        QVERIFY(!frame.contains(' ') || payload.contains(QStringLiteral("with space")));
        QVERIFY(!frame.contains('\n'));
        QCOMPARE(QJsonDocument::fromJson(frame).object(), expected);
    }

    // The token and the device identifier are always the channel's own.
    void tokenAndDeviceAreOverwritten()
    {
        // The message is built by hand instead of through message(), so both keys exist before
        // frame() runs.
        const QJsonObject forged{{"action", "hello"}, {"token", "forged"}, {"device_identifier", "forged"}};
        const QJsonObject sent
            = QJsonDocument::fromJson(ServiceAction::frame(forged, "real", "dev")).object();
        QCOMPARE(sent.value("token").toString(), QStringLiteral("real"));
        QCOMPARE(sent.value("device_identifier").toString(), QStringLiteral("dev"));
    }
};

QTEST_GUILESS_MAIN(ServiceActionTest)
#include "ServiceActionTest.moc"
