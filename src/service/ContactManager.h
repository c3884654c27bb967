#pragma once

#include "service/Manager.h"
#include "service/ServerClient.h"

#include <QJsonArray>
#include <QList>
#include <QString>

class Contact;
class ContactModel;
class ContactModelFilterName;
class ContactModelFilterParticipant;

// Keeps the signed-in user's contact list in step with the service: polls it,
// merges every reply by entry id, announces presence changes, and sends,
// accepts and deletes contact invitations. QML sees the list through two
// views: all contacts filtered by a search text, and the online contacts that
// can be invited into the running session.
class ContactManager : public Manager
{
    Q_OBJECT
    Q_PROPERTY(ContactModelFilterName* contacts READ contacts NOTIFY contactsChanged)
    Q_PROPERTY(ContactModelFilterParticipant* contactsWithoutSessionParticipants READ
            contactsWithoutSessionParticipants NOTIFY contactsWithoutSessionParticipantsChanged)

public:
    explicit ContactManager(QObject* parent = nullptr);

    ContactModelFilterName* contacts() const { return nameFilter; }
    ContactModelFilterParticipant* contactsWithoutSessionParticipants() const { return participantFilter; }
    ContactModel* model() const { return contactModel; }
    QList<Contact*> contactList() const { return list; }

    void fetchContacts();
    Contact* contactForId(const QString& id) const;
    Contact* contactForUserId(const QString& userId) const;

    // The message for the status of an invitation's reply; empty when there is none.
    static QString contactRequestMessage(int status);
    // The message for an invitation that ended without one of those statuses:
    // a time-out, no connection (status 0) or another status.
    static QString contactRequestFailure(int status, bool timedOut);

public Q_SLOTS:
    // A null user (sign-out) empties the list.
    void setUser(User* user) override;

    void sendContactRequest(const QString& email);
    void acceptContactRequest(const QString& id);
    void deleteContact(const QString& user_id);
    void filterBy(const QString& string);

Q_SIGNALS:
    void contactsChanged();
    void contactsWithoutSessionParticipantsChanged();
    void contactRequestResult(const QString& message);
    void contactPresenceChanged(const QString& status);
    // Emitted before the contact is released, so that it can still be looked up.
    void contactDeleted(const QString& user_id);

protected:
    void timerEvent(QTimerEvent* event) override;

private Q_SLOTS:
    void fetchContactsReplyHandler();
    void sendContactRequestReplyHandler();
    void acceptContactRequestReplyHandler();
    void deleteContactRequestReplyHandler();
    void handleContactPresenceChanged();

private:
    void send(ServerClient::Verb verb, const QString& path, const QJsonObject& body,
        void (ContactManager::*handler)());
    void merge(const QJsonArray& entries);
    // An accepted invitation or a deleted contact changes the list: fetch it at once.
    void refetchAfterSuccess();
    bool presenceNotificationsOn() const;

    QList<Contact*> list;
    ContactModel* contactModel;
    ContactModelFilterName* nameFilter;
    ContactModelFilterParticipant* participantFilter;
};
