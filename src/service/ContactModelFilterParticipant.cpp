/*
 * Picks the online contacts to offer, by comparing each contact's user id with the ids of the
 * stored participants. The ids are read anew at each filtering, so the participants must stay
 * alive until setParticipants replaces them.
 */
#include "service/ContactModelFilterParticipant.h"

#include "service/Contact.h"
#include "service/ContactModel.h"
#include "session/Participant.h"

namespace {
const QString online = QStringLiteral("online");
const QString offline = QStringLiteral("offline");
} // namespace

ContactModelFilterParticipant::ContactModelFilterParticipant(QObject* parent)
    : ContactProxyModel(parent)
{
}

void ContactModelFilterParticipant::setParticipants(const QList<Participant*>& participants)
{
    if (participants != sessionParticipants)
        sessionParticipants = participants;
    invalidate();
}

bool ContactModelFilterParticipant::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const auto* contact
        = qobject_cast<Contact*>(sourceModel()->data(index, ContactModel::ContactRole).value<QObject*>());
    // A row without a Contact is rejected before its presence is read.
    if (!contact || contact->presence() != online)
        return false;
    // With a single other participant, that participant is not offered again;
    // with two or more, every online contact is.
    for (const Participant* participant : sessionParticipants) {
        // One participant with another id is enough. With A alone, A is refused and B accepted;
        // with A and B, A is accepted because B differs. An empty list skips the loop and refuses
        // everyone.
        if (participant->id() != contact->userId())
            return true;
    }
    return false;
}

bool ContactModelFilterParticipant::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    return sourceModel()->data(left, ContactModel::PresenceRole).toString() == online
        && sourceModel()->data(right, ContactModel::PresenceRole).toString() == offline;
}
