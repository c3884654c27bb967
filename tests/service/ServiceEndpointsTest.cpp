/*
 * Checks how the service's addresses are derived, either from a domain with two host labels or
 * from one override URL. The override rows cover which base URLs are accepted and what they turn
 * into. The last test goes through the global accessors, which read the environment once per
 * process, so no earlier test here may call them.
 */
#include "service/ServiceEndpoints.h"

#include <QtTest>

class ServiceEndpointsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void builtFromDomainAndLabels()
    {
        const ServiceEndpoints endpoints = ServiceEndpoints::fromDomain(
            QStringLiteral("test.invalid"), QStringLiteral("api"), QStringLiteral("my"));
        QCOMPARE(endpoints.domain, QStringLiteral("test.invalid"));
        QCOMPARE(endpoints.apiUrl, QStringLiteral("https://api.test.invalid"));
        QCOMPARE(endpoints.dashboardUrl, QStringLiteral("https://my.test.invalid"));
        QCOMPARE(endpoints.webSocketUrl, QStringLiteral("wss://api.test.invalid/me"));
    }

    void override_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("webSocket");

        QTest::newRow("loopback http") << "http://127.0.0.1:8080" << true << "http://127.0.0.1:8080"
                                       << "ws://127.0.0.1:8080/me";
        // The slash is dropped before "/me" is appended; otherwise the socket URL would end in
        // "//me".
        QTest::newRow("trailing slash") << "http://127.0.0.1:8080/" << true << "http://127.0.0.1:8080"
                                        << "ws://127.0.0.1:8080/me";
        QTest::newRow("other loopback address") << "http://127.3.4.5:9" << true << "http://127.3.4.5:9"
                                                << "ws://127.3.4.5:9/me";
        QTest::newRow("localhost") << "http://localhost:1234" << true << "http://localhost:1234"
                                   << "ws://localhost:1234/me";
        QTest::newRow("ipv6 loopback") << "http://[::1]:1234" << true << "http://[::1]:1234"
                                       << "ws://[::1]:1234/me";
        // With https the host need not be loopback, and the socket scheme follows the base: https
        // gives wss, http gives ws.
        QTest::newRow("https anywhere")
            << "https://staging.example.org" << true << "https://staging.example.org"
            << "wss://staging.example.org/me";
        QTest::newRow("http off loopback") << "http://192.168.1.2:8080" << false << ""
                                           << "";
        QTest::newRow("http public name") << "http://example.org" << false << ""
                                          << "";
        QTest::newRow("loopback-looking name") << "http://127.0.0.1.example.org" << false << ""
                                               << "";
        // This row and the next two have an acceptable scheme and host, so the user info, the path
        // or the query alone causes the refusal.
        QTest::newRow("credentials") << "https://user:pw@example.org" << false << ""
                                     << "";
        QTest::newRow("path") << "https://example.org/api" << false << ""
                              << "";
        QTest::newRow("query") << "https://example.org?x=1" << false << ""
                               << "";
        QTest::newRow("ws scheme") << "ws://127.0.0.1:80" << false << ""
                                   << "";
        QTest::newRow("no scheme") << "127.0.0.1:8080" << false << ""
                                   << "";
        QTest::newRow("garbage") << "::::" << false << ""
                                 << "";
    }

    void override()
    {
        QFETCH(QString, base);
        QFETCH(bool, accepted);
        QFETCH(QString, api);
        QFETCH(QString, webSocket);

        ServiceEndpoints endpoints;
        QCOMPARE(ServiceEndpoints::fromOverride(base, &endpoints), accepted);
        // For a refused base only the return value is checked, not what is left in the endpoints.
        if (!accepted)
            return;
        QCOMPARE(endpoints.apiUrl, api);
        // An override has no separate labels, so the API and the dashboard share one base URL.
        QCOMPARE(endpoints.dashboardUrl, api);
        QCOMPARE(endpoints.webSocketUrl, webSocket);
    }

    // The run's endpoints follow the environment, fixed at first use.
    void currentFollowsTheEnvironment()
    {
        qputenv("TARVANE_SERVICE_URL", "http://127.0.0.1:4711");
        QCOMPARE(serviceApiUrl(), QStringLiteral("http://127.0.0.1:4711"));
        QCOMPARE(serviceDashboardUrl(), QStringLiteral("http://127.0.0.1:4711"));
        QCOMPARE(serviceWebSocketUrl(), QStringLiteral("ws://127.0.0.1:4711/me"));
        // The domain is the bare host, without scheme or port.
        QCOMPARE(serviceDomain(), QStringLiteral("127.0.0.1"));
        // The second value must have no effect: port 4711 stays although the variable now says
        // port 1.
        qputenv("TARVANE_SERVICE_URL", "http://127.0.0.1:1");
        QCOMPARE(serviceApiUrl(), QStringLiteral("http://127.0.0.1:4711"));
    }
};

QTEST_GUILESS_MAIN(ServiceEndpointsTest)
#include "ServiceEndpointsTest.moc"
