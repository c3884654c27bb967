/*
 * Reads column 0 of each top-level row; a model without rows gives an empty list.
 */
#include "support/ContactNames.h"

#include "service/ContactModel.h"

QStringList contactNames(const QAbstractItemModel& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.index(row, 0).data(ContactModel::NameRole).toString());
    return result;
}
