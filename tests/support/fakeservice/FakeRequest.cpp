/*
 * Reads the JSON body and the bearer token of a request, giving empty values where they are
 * missing.
 */
#include "support/fakeservice/FakeRequest.h"

#include <QJsonDocument>

QJsonObject FakeRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QString FakeRequest::bearerToken() const
{
    const QByteArray value = header("Authorization");
    if (!value.startsWith("Bearer "))
        return QString();
    return QString::fromUtf8(value.mid(7));
}
