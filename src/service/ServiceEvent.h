#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// One message the service sends on the event channel: {"event", "payload"}.
// Anything else reads as an empty name and an empty payload.
class ServiceEvent
{
public:
    QString event;
    QJsonObject payload;

    static ServiceEvent parse(const QByteArray& text);
};
