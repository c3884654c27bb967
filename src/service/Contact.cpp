#include "service/Contact.h"

#include <QJsonValue>

namespace {
const QString initialPresence = QStringLiteral("undefined");

// An id as text, whether the service sends it as a string or a number.
QString idText(const QJsonValue& value)
{
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return value.toString();
}
} // namespace

Contact::Contact(QObject* parent)
    : QObject(parent)
{
}

QString Contact::entryIdOf(const QJsonObject& entry)
{
    return idText(entry.value(QStringLiteral("id")));
}

QString Contact::userId() const
{
    return idText(profile.value(QStringLiteral("id")));
}

void Contact::update(const QJsonObject& entry)
{
    const bool session = entry.value(QStringLiteral("in_session")).toBool(false);
    const QString newPresence = entry.value(QStringLiteral("presence")).toString();

    entryId = entryIdOf(entry);
    profile = entry.value(QStringLiteral("contact")).toObject();
    userName = profile.value(QStringLiteral("name")).toString();
    Q_EMIT userUpdated();

    if (newPresence != presenceText) {
        const bool first = presenceText == initialPresence;
        presenceText = newPresence;
        if (!first)
            Q_EMIT presenceUpdated();
    }

    if (session != inSessionFlag) {
        inSessionFlag = session;
        Q_EMIT inSessionUpdated();
    }
}
