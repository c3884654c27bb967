/*
 * Serves an array of borrowed Contact pointers as rows, reading each value from the contact when
 * asked. No change in a contact is signalled from here; a reload is a clear followed by
 * setContacts.
 */
#include "service/ContactModel.h"

#include "service/Contact.h"

ContactModel::ContactModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int ContactModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: its rows have no children of their own.
    return parent.isValid() ? 0 : rows.size();
}

QVariant ContactModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // An invalid index has row -1 and ends here too.
    if (row < 0 || row >= rows.size())
        return QVariant();
    const Contact* contact = rows.at(row);
    switch (role) {
    case IdRole:
        return contact->id();
    case NameRole:
        return contact->name();
    case UserRole:
        return contact->user();
    case PresenceRole:
        return contact->presence();
    case ContactRole:
        // Stored as QObject*, the type the participant filter asks the variant for.
        return QVariant::fromValue(static_cast<QObject*>(rows.at(row)));
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> ContactModel::roleNames() const
{
    return {{IdRole, "id"}, {UserRole, "user"}, {PresenceRole, "presence"}, {ContactRole, "modelData"}};
}

void ContactModel::clear()
{
    beginResetModel();
    rows.clear();
    endResetModel();
}

void ContactModel::setContacts(const QList<Contact*>& contacts)
{
    // An empty list would announce a last row before the first. Adding 2 contacts to 3 rows
    // announces rows 3 to 4.
    if (contacts.isEmpty())
        return;
    beginInsertRows(QModelIndex(), rows.size(), rows.size() + contacts.size() - 1);
    rows.append(contacts);
    endInsertRows();
}
