#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QString>

// One HTTP request as the fake service received it.
struct FakeRequest
{
    QByteArray method;
    QByteArray rawPath; // the request target exactly as sent, query included
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QMap<QString, QString> parameters; // the route's {placeholders}, decoded

    // The path without the query.
    QByteArray path() const
    {
        return rawPath.left(rawPath.indexOf('?') < 0 ? rawPath.size() : rawPath.indexOf('?'));
    }

    bool hasHeader(const QByteArray& name) const
    {
        for (const auto& header : headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }

    QByteArray header(const QByteArray& name) const
    {
        for (const auto& header : headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                return header.second;
        }
        return QByteArray();
    }

    // The body as a JSON object; empty when it is not one.
    QJsonObject json() const;

    // The token of an "Authorization: Bearer <token>" header; empty without.
    QString bearerToken() const;
};

Q_DECLARE_METATYPE(FakeRequest)
