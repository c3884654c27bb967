#include "service/ServiceEvent.h"

#include <QJsonDocument>

ServiceEvent ServiceEvent::parse(const QByteArray& text)
{
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    ServiceEvent parsed;
    parsed.event = object.value(QStringLiteral("event")).toString();
    parsed.payload = object.value(QStringLiteral("payload")).toObject();
    return parsed;
}
