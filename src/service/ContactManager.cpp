/*
 * Polls the service for contacts and reconciles the replies with a list of Contact objects that
 * this manager owns. Requests leave through send, which tags them with the current user; their
 * handlers drop replies that belong to an earlier user. A good contacts reply goes to merge, which
 * creates, updates and removes contacts and, when the membership changed, reloads the model behind
 * both filter views. Presence changes take a second path, from each contact's signal to
 * handleContactPresenceChanged. Accepting or deleting ends in a new fetch, so the list itself
 * changes only in merge.
 */
#include "service/ContactManager.h"

#include "app/Logger.h"
#include "app/SettingsManager.h"
#include "service/Contact.h"
#include "service/ContactModel.h"
#include "service/ContactModelFilterName.h"
#include "service/ContactModelFilterParticipant.h"
#include "service/ServerClient.h"

#include <QHash>
#include <QJsonObject>
#include <QNetworkReply>

ContactManager::ContactManager(QObject* parent)
    : Manager(parent)
    , contactModel(new ContactModel(this))
    , nameFilter(new ContactModelFilterName(this))
    , participantFilter(new ContactModelFilterParticipant(this))
{
    nameFilter->setSourceModel(contactModel);
    nameFilter->setSortRole(ContactModel::NameRole);
    participantFilter->setSourceModel(contactModel);
    participantFilter->setSortRole(ContactModel::NameRole);
}

QString ContactManager::contactRequestMessage(int status)
{
    switch (status) {
    case 201:
        return QStringLiteral("Your invitation was successfully sent.");
    case 400:
        return QStringLiteral("Please enter a valid email address.");
    case 404:
        return QStringLiteral("The user you invited is not registered, but we have sent them an email.");
    case 422:
        return QStringLiteral("You have already invited/been invited by this user.");
    default:
        return QString();
    }
}

QString ContactManager::contactRequestFailure(int status, bool timedOut)
{
    if (timedOut)
        return QStringLiteral("Your invitation could not be sent: the service did not answer in time.");
    if (status == 0)
        return QStringLiteral("Your invitation could not be sent: the service could not be reached.");
    return QStringLiteral("Your invitation could not be sent: the service answered with status %1.")
        .arg(status);
}

// The base call comes first: it stores the user and polls at once through timerEvent, which does
// nothing for null. Merging an empty array then removes each contact with the usual signals. A
// switch straight from one user to another keeps the old list until the first reply is merged.
void ContactManager::setUser(User* user)
{
    Manager::setUser(user);
    // The signed-out user's contacts must not outlive the sign-out.
    if (!user)
        merge(QJsonArray());
}

// Also called directly by Manager::setUser with a null event, so the event must not be used.
void ContactManager::timerEvent(QTimerEvent*)
{
    if (user())
        fetchContacts();
}

// The handler finds its reply through sender(), so it must run as the slot of the finished signal
// and not be called by hand. The tag is set before control returns to the event loop, so it is
// there when the handler checks it.
void ContactManager::send(
    ServerClient::Verb verb, const QString& path, const QJsonObject& body, void (ContactManager::*handler)())
{
    QNetworkReply* reply = ServerClient::instance()->request(verb, path, body, true);
    tagForCurrentUser(reply);
    connect(reply, &QNetworkReply::finished, this, handler);
}

void ContactManager::fetchContacts()
{
    if (!user())
        return;
    send(ServerClient::Get, QStringLiteral("/me/contacts"), QJsonObject(),
        &ContactManager::fetchContactsReplyHandler);
}

Contact* ContactManager::contactForId(const QString& id) const
{
    for (Contact* contact : list) {
        if (contact->id() == id)
            return contact;
    }
    return nullptr;
}

Contact* ContactManager::contactForUserId(const QString& userId) const
{
    for (Contact* contact : list) {
        if (contact->userId() == userId)
            return contact;
    }
    return nullptr;
}

void ContactManager::fetchContactsReplyHandler()
{
    QNetworkReply* reply = ServerClient::endedReply(sender());
    if (reply && succeededForCurrentUser(reply))
        merge(ServerClient::replyArray(reply));
}

// Works in two passes: the first adds a contact for each unknown id, the second updates or removes
// every contact in the list. Existing Contact objects are kept, so pointers to them stay good
// across polls.
void ContactManager::merge(const QJsonArray& entries)
{
    QHash<QString, QJsonObject> index;
    // A repeated id keeps its last entry here. The first pass still creates one contact for it,
    // and the second pass applies that last entry.
    for (const QJsonValue& value : entries)
        index.insert(Contact::entryIdOf(value.toObject()), value.toObject());

    bool changed = false;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        if (contactForId(Contact::entryIdOf(entry)))
            continue;
        auto* contact = new Contact(this);
        // Connecting before the first update raises no notification, because a contact takes its
        // first presence silently.
        connect(contact, &Contact::presenceUpdated, this, &ContactManager::handleContactPresenceChanged);
        contact->update(entry);
        list.append(contact);
        changed = true;
    }

    // The index advances only past a kept contact. With A, B, C and B gone, removal at 1 moves C
    // to 1, where the next round examines it.
    for (int i = 0; i < list.size();) {
        Contact* contact = list.at(i);
        const auto found = index.constFind(contact->id());
        if (found != index.constEnd()) {
            contact->update(found.value());
            ++i;
            continue;
        }
        Q_EMIT contactDeleted(contact->userId());
        list.removeAt(i);
        contact->disconnect(this);
        // Deletion is deferred because the model still holds this pointer until it is reloaded
        // below; deleting at once would leave a dangling row.
        contact->deleteLater();
        changed = true;
    }

    // Updates alone do not reload the model; a changed presence has already refreshed the views
    // through handleContactPresenceChanged.
    if (!changed)
        return;
    contactModel->clear();
    contactModel->setContacts(list);
    nameFilter->invalidate();
    participantFilter->invalidate();
    Q_EMIT contactsChanged();
    Q_EMIT contactsWithoutSessionParticipantsChanged();
}

bool ContactManager::presenceNotificationsOn() const
{
    if (controller) {
        // A property that is missing or holds another type yields null, and the settings store
        // below decides instead.
        if (auto* settings = controller->property("settingsManager").value<SettingsManager*>())
            return settings->notificateUserPresence();
    }
    // Without a controller the same settings store is read directly.
    return SettingsManager().notificateUserPresence();
}

// Runs inside Contact::update, so usually in the middle of merge. The views are refreshed before
// the settings check, so that filtering and order follow the presence even with notifications off.
void ContactManager::handleContactPresenceChanged()
{
    auto* contact = qobject_cast<Contact*>(sender());
    if (!contact)
        return;
    nameFilter->invalidate();
    participantFilter->invalidate();
    if (!presenceNotificationsOn())
        return;
    if (controller) {
        QMetaObject::invokeMethod(controller, "postNotification", Q_ARG(QString, QStringLiteral("Tarvane")),
            Q_ARG(QString, QStringLiteral("%1 is %2").arg(contact->name(), contact->presence())));
    }
    Q_EMIT contactPresenceChanged(contact->presence());
}

void ContactManager::filterBy(const QString& string)
{
    nameFilter->setFilterString(string);
    nameFilter->invalidate();
    Q_EMIT contactsChanged();
}

void ContactManager::sendContactRequest(const QString& email)
{
    send(ServerClient::Post, QStringLiteral("/me/invites"), QJsonObject{{QStringLiteral("email"), email}},
        &ContactManager::sendContactRequestReplyHandler);
}

void ContactManager::sendContactRequestReplyHandler()
{
    QNetworkReply* reply = ServerClient::endedReply(sender());
    // Only the user is checked, not success: 400, 404 and 422 count as network errors, yet have
    // messages of their own to show.
    if (!reply || !isForCurrentUser(reply))
        return;
    const int status = ServerClient::httpStatus(reply);
    QString message = contactRequestMessage(status);
    // Any other end is a failure the user must hear of, not only read in the log.
    if (message.isEmpty()) {
        message = contactRequestFailure(status, ServerClient::timedOut(reply));
        Logger::instance()->setConsole(QStringLiteral("ContactManager - %1").arg(message));
    }
    Q_EMIT contactRequestResult(message);
}

void ContactManager::acceptContactRequest(const QString& id)
{
    send(ServerClient::Post, QStringLiteral("/me/invites/%1/accept").arg(ServerClient::pathSegment(id)),
        QJsonObject(), &ContactManager::acceptContactRequestReplyHandler);
}

void ContactManager::acceptContactRequestReplyHandler()
{
    refetchAfterSuccess();
}

// Announces the deletion without waiting for the reply, while the contact is still in the list. It
// leaves the list when a later merge finds it gone, and contactDeleted is then emitted again, so
// listeners must accept it twice.
void ContactManager::deleteContact(const QString& user_id)
{
    send(ServerClient::Delete, QStringLiteral("/me/contacts/%1").arg(ServerClient::pathSegment(user_id)),
        QJsonObject(), &ContactManager::deleteContactRequestReplyHandler);
    Q_EMIT contactDeleted(user_id);
}

void ContactManager::deleteContactRequestReplyHandler()
{
    refetchAfterSuccess();
}

// Must be called directly from a reply's slot, as sender() supplies the reply. A failed or
// outdated one changes nothing; the next poll brings the list up to date.
void ContactManager::refetchAfterSuccess()
{
    QNetworkReply* reply = ServerClient::endedReply(sender());
    if (reply && succeededForCurrentUser(reply))
        fetchContacts();
}
