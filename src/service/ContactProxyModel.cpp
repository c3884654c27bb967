/*
 * Sets up the sorting shared by the contact views.
 */
#include "service/ContactProxyModel.h"

#include "service/ContactModel.h"

ContactProxyModel::ContactProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    setFilterRole(ContactModel::NameRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setDynamicSortFilter(true);
    // Until sort is called, a proxy keeps the source order and does not consult lessThan.
    sort(0, Qt::AscendingOrder);
}

void ContactProxyModel::setSortOrder(Qt::SortOrder newOrder)
{
    order = newOrder;
    sort(0, order);
    Q_EMIT sortOrderChanged();
}
