#pragma once

#include <QAbstractListModel>
#include <QList>

class Contact;

// The contact list as a flat list model, one row per contact. The rows point at
// contacts owned by the contact manager and show their live properties.
class ContactModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        IdRole = Qt::UserRole + 1, // 257
        NameRole, // 258, readable natively only: it has no role name
        UserRole, // 259
        PresenceRole, // 260
        ContactRole, // 261, the Contact itself, named "modelData" for QML delegates
    };

    explicit ContactModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Resets the model to no rows.
    void clear();
    // Appends the contacts after the existing rows.
    void setContacts(const QList<Contact*>& contacts);

private:
    QList<Contact*> rows;
};
