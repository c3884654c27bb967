/*
 * Filters and orders contact rows by what the source model returns for their name and presence. A
 * new search text invalidates the proxy, which then asks filterAcceptsRow and lessThan again.
 */
#include "service/ContactModelFilterName.h"

#include "service/ContactModel.h"

namespace {
const QString online = QStringLiteral("online");
const QString offline = QStringLiteral("offline");
} // namespace

ContactModelFilterName::ContactModelFilterName(QObject* parent)
    : ContactProxyModel(parent)
{
}

void ContactModelFilterName::setFilterString(const QString& text)
{
    filterText = text;
    invalidate();
}

bool ContactModelFilterName::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const QString name = sourceModel()->data(index, ContactModel::NameRole).toString();
    // Case is ignored: "AN" matches "Joanna". An empty search text is contained in every name, so
    // it accepts all rows.
    return name.toLower().contains(filterText.toLower());
}

bool ContactModelFilterName::namesInOrder(const QModelIndex& left, const QModelIndex& right) const
{
    const QString leftName = sourceModel()->data(left, ContactModel::NameRole).toString().toLower();
    const QString rightName = sourceModel()->data(right, ContactModel::NameRole).toString().toLower();
    return collator.compare(leftName, rightName) < 0;
}

// Presence decides before the name: an online "Zoe" sorts before an offline "Adam", and two online
// contacts compare by name. A descending sort order reverses both.
bool ContactModelFilterName::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QString leftPresence = sourceModel()->data(left, ContactModel::PresenceRole).toString();
    const QString rightPresence = sourceModel()->data(right, ContactModel::PresenceRole).toString();
    if (leftPresence == online && rightPresence == offline)
        return true;
    if (leftPresence == offline && rightPresence == online)
        return false;
    return namesInOrder(left, right);
}
