#pragma once

#include <QString>

// Where the service lives: the REST base, the dashboard and the event channel,
// all derived from one domain and two host labels fixed at build time. A
// development or test run may move the whole service to another base with
// TARVANE_SERVICE_URL (for example "http://127.0.0.1:8080"); plain http and ws
// are accepted only for a loopback host.
class ServiceEndpoints
{
public:
    QString domain;
    QString apiUrl;
    QString dashboardUrl;
    QString webSocketUrl;
    // The public web site (terms and conditions); a build setting that the
    // override does not move.
    QString websiteUrl;

    // The endpoints of this run: the built-in ones, or those of the override
    // in TARVANE_SERVICE_URL when it is acceptable. Fixed at first use.
    static const ServiceEndpoints& current();

    // The endpoints for a domain and its two host labels.
    static ServiceEndpoints fromDomain(
        const QString& domain, const QString& apiLabel, const QString& dashboardLabel);

    // The endpoints for an override base URL; false when the base is not an
    // absolute https URL, or an http URL of a loopback host, without path, query
    // or credentials.
    static bool fromOverride(const QString& base, ServiceEndpoints* endpoints);
};

// The four endpoints of this run.
inline QString serviceDomain()
{
    return ServiceEndpoints::current().domain;
}
inline QString serviceApiUrl()
{
    return ServiceEndpoints::current().apiUrl;
}
inline QString serviceDashboardUrl()
{
    return ServiceEndpoints::current().dashboardUrl;
}
inline QString serviceWebSocketUrl()
{
    return ServiceEndpoints::current().webSocketUrl;
}
inline QString serviceWebsiteUrl()
{
    return ServiceEndpoints::current().websiteUrl;
}
