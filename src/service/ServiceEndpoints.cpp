/*
 * Works out once per run which addresses the client talks to. The build-time domain and labels
 * give the default set. A non-empty environment variable is then tried as a base URL, and takes
 * the place of that set, apart from the web site, only when it passes the checks in fromOverride.
 * A refused override is logged and the built-in set stays in use.
 */
#include "service/ServiceEndpoints.h"

#include "app/Logger.h"

#include <QHostAddress>
#include <QUrl>

#ifndef TARVANE_SERVICE_DOMAIN
#error "TARVANE_SERVICE_DOMAIN must be set by the build"
#endif
#ifndef TARVANE_WEBSITE_URL
#error "TARVANE_WEBSITE_URL must be set by the build"
#endif

namespace {
constexpr const char* overrideVariable = "TARVANE_SERVICE_URL";

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

ServiceEndpoints ServiceEndpoints::fromDomain(
    const QString& domain, const QString& apiLabel, const QString& dashboardLabel)
{
    ServiceEndpoints endpoints;
    endpoints.domain = domain;
    endpoints.apiUrl = QStringLiteral("https://%1.%2").arg(apiLabel, domain);
    endpoints.dashboardUrl = QStringLiteral("https://%1.%2").arg(dashboardLabel, domain);
    endpoints.webSocketUrl = QStringLiteral("wss://%1.%2/me").arg(apiLabel, domain);
    return endpoints;
}

bool ServiceEndpoints::fromOverride(const QString& base, ServiceEndpoints* endpoints)
{
    QString text = base.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return false;

    const QString scheme = url.scheme().toLower();
    QString webSocketScheme;
    if (scheme == QLatin1String("https"))
        webSocketScheme = QStringLiteral("wss");
    else if (scheme == QLatin1String("http") && isLoopbackHost(url.host()))
        webSocketScheme = QStringLiteral("ws");
    else
        return false;

    QUrl webSocket = url;
    webSocket.setScheme(webSocketScheme);
    webSocket.setPath(QStringLiteral("/me"));

    // The output is written only from here on, so a refused base leaves the caller's object
    // untouched.
    endpoints->domain = url.host();
    endpoints->apiUrl = url.toString(QUrl::FullyEncoded);
    endpoints->dashboardUrl = endpoints->apiUrl;
    endpoints->webSocketUrl = webSocket.toString(QUrl::FullyEncoded);
    return true;
}

const ServiceEndpoints& ServiceEndpoints::current()
{
    // A function-local static is initialised once, even when several threads arrive together;
    // changing the variable later in the run has no effect.
    static const ServiceEndpoints endpoints = [] {
        ServiceEndpoints builtIn = fromDomain(QStringLiteral(TARVANE_SERVICE_DOMAIN),
            QStringLiteral(TARVANE_SERVICE_API_LABEL), QStringLiteral(TARVANE_SERVICE_DASHBOARD_LABEL));
        builtIn.websiteUrl = QStringLiteral(TARVANE_WEBSITE_URL);
        const QString base = qEnvironmentVariable(overrideVariable);
        if (base.isEmpty())
            return builtIn;
        ServiceEndpoints moved;
        if (fromOverride(base, &moved)) {
            // fromOverride does not fill websiteUrl, so it has to be carried over from the
            // built-in set.
            moved.websiteUrl = builtIn.websiteUrl;
            Logger::instance()->setConsole(
                QStringLiteral("ServiceEndpoints - Using the service at %1").arg(moved.apiUrl));
            return moved;
        }
        Logger::instance()->setConsole(QStringLiteral(
            "ServiceEndpoints - Ignoring %1: only https, or http on a loopback host, is accepted")
                                           .arg(QLatin1String(overrideVariable)));
        return builtIn;
    }();
    return endpoints;
}
