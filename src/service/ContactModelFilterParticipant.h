#pragma once

#include "service/ContactProxyModel.h"

#include <QList>

class Participant;

// The contacts offered for inviting into the running session: online contacts,
// given the session's other participants (none while there is no session).
class ContactModelFilterParticipant : public ContactProxyModel
{
    Q_OBJECT

public:
    explicit ContactModelFilterParticipant(QObject* parent = nullptr);

    QList<Participant*> participants() const { return sessionParticipants; }
    // Takes a copy of the session's other participants (not owned) and filters again.
    void setParticipants(const QList<Participant*>& participants);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QList<Participant*> sessionParticipants;
};
