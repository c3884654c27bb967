#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// One message the client sends on the event channel: {"action", "payload"
// (left out when empty), "token", "device_identifier"} as compact JSON.
class ServiceAction
{
public:
    // The message of an action; "payload" only when there is one.
    static QJsonObject message(const QString& action, const QJsonObject& payload);

    // The text frame for a message, with the token and the device identifier
    // set whatever the message held under those keys.
    static QByteArray frame(QJsonObject message, const QString& token, const QString& deviceIdentifier);
};
