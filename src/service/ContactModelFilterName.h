#pragma once

#include "service/ContactProxyModel.h"

#include <QCollator>
#include <QString>

// The contacts pane: every contact whose name contains the search text, online
// contacts first, each group by name in the user's locale.
class ContactModelFilterName : public ContactProxyModel
{
    Q_OBJECT

public:
    explicit ContactModelFilterName(QObject* parent = nullptr);

    QString filterString() const { return filterText; }
    // Stores the search text and filters again.
    void setFilterString(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    bool namesInOrder(const QModelIndex& left, const QModelIndex& right) const;

    QString filterText;
    QCollator collator; // the default locale's order, fixed at construction
};
