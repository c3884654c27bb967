/*
 * Copies one JSON entry into a contact and signals what changed. Both ids pass through UserId, so
 * they compare as text.
 */
#include "service/Contact.h"

#include "service/UserId.h"

#include <QJsonValue>

namespace {
const QString initialPresence = QStringLiteral("undefined");
} // namespace

Contact::Contact(QObject* parent)
    : QObject(parent)
{
}

QString Contact::entryIdOf(const QJsonObject& entry)
{
    return UserId::fromJson(entry.value(QStringLiteral("id")));
}

QString Contact::userId() const
{
    return UserId::fromJson(profile.value(QStringLiteral("id")));
}

void Contact::update(const QJsonObject& entry)
{
    const bool session = entry.value(QStringLiteral("in_session")).toBool(false);
    const QString newPresence = entry.value(QStringLiteral("presence")).toString();

    entryId = entryIdOf(entry);
    profile = entry.value(QStringLiteral("contact")).toObject();
    userName = profile.value(QStringLiteral("name")).toString();
    // Emitted on every update, changed or not, and before the two fields below are stored: a slot
    // here still reads the old presence and session flag.
    Q_EMIT userUpdated();

    if (newPresence != presenceText) {
        // From "undefined" to "online" is silent; from "online" to "offline" is announced.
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
