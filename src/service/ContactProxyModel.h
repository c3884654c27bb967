#pragma once

#include <QSortFilterProxyModel>

// What the two views over the contact list share: sorting on column 0 through
// their own lessThan, re-sorted whenever the contact manager invalidates them,
// in an order that QML may flip.
class ContactProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(Qt::SortOrder sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)

public:
    explicit ContactProxyModel(QObject* parent = nullptr);

    Qt::SortOrder sortOrder() const { return order; }
    // Sorts in the given order and announces it, even when it was already set.
    void setSortOrder(Qt::SortOrder order);

Q_SIGNALS:
    void sortOrderChanged();

private:
    Qt::SortOrder order = Qt::AscendingOrder;
};
