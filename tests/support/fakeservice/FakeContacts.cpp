/*
 * Keeps contact pairs, invitations and presence in memory and serves them through four routes
 * registered at construction. Each handler first resolves the request to an account and answers
 * 401 without one. An invitation goes from invite() into the invites list and to the notifications
 * object; accept() then marks it as accepted, stores a relation and notifies the inviter. The
 * accounts and notifications objects are held as plain pointers, so they must outlive the handling
 * of requests.
 */
#include "support/fakeservice/FakeContacts.h"

#include "support/fakeservice/FakeAccounts.h"
#include "support/fakeservice/FakeHttpServer.h"
#include "support/fakeservice/FakeNotifications.h"

FakeContacts::FakeContacts(
    FakeHttpServer* server, FakeAccounts* accounts, FakeNotifications* notifications, QObject* parent)
    : QObject(parent)
    , accounts(accounts)
    , notifications(notifications)
{
    server->route(
        "GET", QStringLiteral("/me/contacts"), [this](const FakeRequest& r) { return contacts(r); });
    server->route("POST", QStringLiteral("/me/invites"), [this](const FakeRequest& r) { return invite(r); });
    server->route("POST", QStringLiteral("/me/invites/{id}/accept"),
        [this](const FakeRequest& r) { return accept(r); });
    server->route(
        "DELETE", QStringLiteral("/me/contacts/{id}"), [this](const FakeRequest& r) { return remove(r); });
}

void FakeContacts::setOnline(const QString& userId, bool isOnline)
{
    if (isOnline)
        online.insert(userId);
    else
        online.remove(userId);
}

void FakeContacts::setInSession(const QString& userId, bool session)
{
    if (session)
        inSession.insert(userId);
    else
        inSession.remove(userId);
}

// Relations and invites share one counter: if the first invite is i1, the relation made by
// accepting it is c2. The pair is stored in the order given, so lookups have to test both
// directions. An existing pair is not looked for here; invite() does that before it creates
// anything.
QString FakeContacts::addContact(const QString& userId, const QString& otherId)
{
    const QString id = QStringLiteral("c%1").arg(nextId++);
    relations.append({id, userId, otherId});
    return id;
}

bool FakeContacts::areContacts(const QString& userId, const QString& otherId) const
{
    for (const Relation& relation : relations) {
        if ((relation.first == userId && relation.second == otherId)
            || (relation.first == otherId && relation.second == userId))
            return true;
    }
    return false;
}

// An id without an account still yields an object, with an empty name.
QJsonObject FakeContacts::person(const QString& userId) const
{
    const FakeAccounts::Account* account = accounts->accountById(userId);
    return {{"id", userId}, {"name", account ? account->name : QString()}};
}

QJsonObject FakeContacts::inviteJson(const Invite& invite) const
{
    return {{"id", invite.id}, {"from", person(invite.from)}, {"to", person(invite.to)}};
}

FakeResponse FakeContacts::contacts(const FakeRequest& request)
{
    const FakeAccounts::Account* account = accounts->authenticate(request);
    if (!account)
        return FakeResponse::error(401);
    QJsonArray list;
    for (const Relation& relation : qAsConst(relations)) {
        if (relation.first != account->id && relation.second != account->id)
            continue;
        // The caller may stand on either side of the pair; the entry describes the opposite side.
        const QString otherId = relation.first == account->id ? relation.second : relation.first;
        const FakeAccounts::Account* other = accounts->accountById(otherId);
        // addContact() takes ids unchecked, so a relation may name an account that does not exist;
        // it is left out of the list.
        if (!other)
            continue;
        list.append(QJsonObject{{"id", relation.id},
            {"presence", isOnline(otherId) ? QStringLiteral("online") : QStringLiteral("offline")},
            {"in_session", inSession.contains(otherId)},
            {"contact", QJsonObject{{"id", other->id}, {"name", other->name}, {"email", other->email}}}});
    }
    return FakeResponse::json(200, list);
}

FakeResponse FakeContacts::invite(const FakeRequest& request)
{
    const FakeAccounts::Account* account = accounts->authenticate(request);
    if (!account)
        return FakeResponse::error(401);
    const QString email = request.json().value("email").toString().trimmed();
    const int at = email.indexOf(QLatin1Char('@'));
    // The first test covers both a missing "@" (-1) and a leading one (0). The second rejects an
    // empty domain: in "ann@" the sign is at 3 and the size is 4. Inviting oneself is also a 400.
    if (at <= 0 || at == email.size() - 1 || email == account->email)
        return FakeResponse::error(400);
    if (!accounts->hasAccount(email))
        return FakeResponse::error(404); // the real service mails an invitation to join
    const QString otherId = accounts->account(email).id;
    if (areContacts(account->id, otherId))
        return FakeResponse::error(422);
    // A pending invite in either direction blocks a new one. Accepted invites stay in the list but
    // no longer count, so two accounts can invite each other again after their relation was
    // deleted.
    for (const Invite& pending : qAsConst(invites)) {
        if (!pending.accepted
            && ((pending.from == account->id && pending.to == otherId)
                || (pending.from == otherId && pending.to == account->id)))
            return FakeResponse::error(422);
    }
    Invite created;
    created.id = QStringLiteral("i%1").arg(nextId++);
    created.from = account->id;
    created.to = otherId;
    invites.append(created);
    notifications->addInviteReceived(otherId, inviteJson(created));
    return FakeResponse::json(201, inviteJson(created));
}

FakeResponse FakeContacts::accept(const FakeRequest& request)
{
    const FakeAccounts::Account* account = accounts->authenticate(request);
    if (!account)
        return FakeResponse::error(401);
    const QString id = request.parameters.value(QStringLiteral("id"));
    // Iterates by non-const reference because the accepted flag must be changed in the stored
    // invite. An invite addressed to somebody else is skipped and ends in the same 404 as an
    // unknown id.
    for (Invite& invite : invites) {
        if (invite.id != id || invite.to != account->id)
            continue;
        if (invite.accepted)
            return FakeResponse::error(422);
        invite.accepted = true;
        addContact(invite.from, invite.to);
        notifications->completeInvite(invite.id);
        notifications->addInviteAccepted(invite.from, inviteJson(invite));
        return FakeResponse::json(200, QJsonObject{});
    }
    return FakeResponse::error(404);
}

FakeResponse FakeContacts::remove(const FakeRequest& request)
{
    const FakeAccounts::Account* account = accounts->authenticate(request);
    if (!account)
        return FakeResponse::error(401);
    // This id is the other account's id, not the relation id such as "c2" that the contact list
    // gives as "id".
    const QString otherId = request.parameters.value(QStringLiteral("id"));
    for (int i = 0; i < relations.size(); ++i) {
        const Relation& relation = relations.at(i);
        if ((relation.first == account->id && relation.second == otherId)
            || (relation.first == otherId && relation.second == account->id)) {
            // The reference into the list must not be used after this removal, so the handler
            // returns at once.
            relations.removeAt(i);
            return FakeResponse::json(200, QJsonObject{});
        }
    }
    return FakeResponse::error(404);
}
