#pragma once

#include <QStringList>

class QAbstractItemModel;

// The names (ContactModel::NameRole) of a contact model's or view's rows, in row order.
QStringList contactNames(const QAbstractItemModel& model);
