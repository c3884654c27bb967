#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

// One entry of the signed-in user's contact list, as the service lists it: the
// relation's id, the other user's public profile, their presence and whether
// they are in a session. Updated in place by every contacts reply.
class Contact : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString presence READ presence NOTIFY presenceUpdated)
    Q_PROPERTY(QJsonObject user READ user NOTIFY userUpdated)
    Q_PROPERTY(bool inSession READ inSession NOTIFY inSessionUpdated)

public:
    explicit Contact(QObject* parent = nullptr);

    QString id() const { return entryId; }
    QString name() const { return userName; }
    QString presence() const { return presenceText; }
    QJsonObject user() const { return profile; }
    bool inSession() const { return inSessionFlag; }

    // The entry id of one element of the contacts reply, as text.
    static QString entryIdOf(const QJsonObject& entry);

    // The other user's id, the key by which contacts are deleted and looked up.
    QString userId() const;

    // Applies one element of the contacts reply. The first presence a contact
    // receives is taken silently; later changes are announced.
    void update(const QJsonObject& entry);

Q_SIGNALS:
    void userUpdated();
    void presenceUpdated();
    void inSessionUpdated();

private:
    QString entryId;
    QString userName;
    QString presenceText = QStringLiteral("undefined");
    QJsonObject profile;
    bool inSessionFlag = false;
};
