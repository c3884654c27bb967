/*
 * Builds an outgoing message in two steps, so that the token joins it only when it is serialised.
 */
#include "service/ServiceAction.h"

#include <QJsonDocument>

QJsonObject ServiceAction::message(const QString& action, const QJsonObject& payload)
{
    QJsonObject object{{QStringLiteral("action"), action}};
    if (!payload.isEmpty())
        object.insert(QStringLiteral("payload"), payload);
    return object;
}

QByteArray ServiceAction::frame(QJsonObject message, const QString& token, const QString& deviceIdentifier)
{
    // insert replaces an existing value; the by-value parameter keeps the token out of the
    // caller's object.
    message.insert(QStringLiteral("token"), token);
    message.insert(QStringLiteral("device_identifier"), deviceIdentifier);
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}
