/*
 * Drives a ContactManager over HTTP against a fake service in the same process and checks its
 * list, signals, lookups and sorted views. Requests end asynchronously, so a ReplyCounter created
 * before the sign-in keeps a running total, and a test waits for the total its next check needs:
 * the fetch made by the sign-in is reply 1, the next request reply 2. The fake service with its
 * accounts and contacts lives for the whole run, while init() resets response overrides, recorded
 * requests, notifications and settings. Requests go through one shared ServerClient, whose token
 * is that of the account signed in last.
 */
#include "service/ContactManager.h"

#include "app/SettingsManager.h"
#include "service/Contact.h"
#include "service/ContactModel.h"
#include "service/ContactModelFilterName.h"
#include "service/ContactModelFilterParticipant.h"
#include "service/ServerClient.h"
#include "service/User.h"
#include "support/ContactNames.h"
#include "support/ReplyCounter.h"
#include "support/fakeservice/FakeService.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

// Stands in for the Controller: the contact manager's parent, which it asks
// for desktop notifications.
class NotificationSink : public QObject
{
    Q_OBJECT

public:
    QStringList posted;

public Q_SLOTS:
    // Title and text are joined into one string, so a test can compare a whole notification at
    // once, as in "Tarvane / Ann is online".
    void postNotification(const QString& title, const QString& message)
    {
        posted.append(QStringLiteral("%1 / %2").arg(title, message));
    }
};

// The contact list against the fake service: merging, presence, invitations,
// acceptance, deletion, and what a sign-out leaves behind.
class ContactManagerTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the class: an account or contact pair added by one test is still
    // there in the next, which is why tests look before they add.
    FakeService service;
    NotificationSink sink;
    QObject users; // parent of the users handed to the managers

    QString idOf(const QString& email) { return service.accounts().account(email).id; }

    // Adds the account only if an earlier test hasn't, and returns the id the service gave it,
    // which stays the same for the rest of the run.
    QString ensureAccount(const QString& name, const QString& email)
    {
        if (!service.accounts().hasAccount(email))
            service.accounts().addAccount(name, email, QStringLiteral("pw"));
        return idOf(email);
    }

    // Signs the account in as far as the managers are concerned.
    void signIn(ContactManager& manager, const QString& email)
    {
        // The token has to be in place before setUser(), because setting the user starts the first
        // fetch.
        ServerClient::instance()->setToken(service.accounts().issueToken(email));
        auto* user = new User(&users);
        user->setId(idOf(email));
        user->setEmail(email);
        manager.setUser(user);
    }

    // Signs the manager in and waits for its first fetch. From then on it
    // fetches only when a test asks: its poll timer is stopped (a session
    // start stops it; the contact manager's fetches ignore sessions).
    bool startSignedIn(ContactManager& manager, const QString& email, ReplyCounter& replies)
    {
        manager.setActiveSession(true);
        // Counted from the current total, not from 0, so that a second manager can sign in on the
        // same counter: with 2 replies already in, it waits for the third.
        const int before = replies.count();
        signIn(manager, email);
        return replies.waitFor(before + 1);
    }

    // Builds one element of the contact list reply. It carries two ids: the outer one names the
    // list entry and is what contactForId() takes, the inner one names the user and is what
    // contactForUserId() takes and contactDeleted reports.
    static QJsonObject entry(
        const QString& id, const QString& userId, const QString& name, const QString& presence)
    {
        return {{"id", id}, {"presence", presence}, {"in_session", false},
            {"contact", QJsonObject{{"id", userId}, {"name", name}, {"email", name + "@example.org"}}}};
    }

    static QByteArray body(const QJsonArray& entries) { return QJsonDocument(entries).toJson(); }

    // The override answers every later fetch of the list until it is replaced or init() clears it,
    // so a test sets the next reply before it calls fetchContacts().
    void serveContacts(int status, const QByteArray& body)
    {
        service.http().setResponse(
            "GET", QStringLiteral("/me/contacts"), {status, body, "application/json", 0});
    }

    // Keeps the manager's own order, so comparing the result checks positions as well as
    // membership.
    static QStringList ids(const ContactManager& manager)
    {
        QStringList result;
        for (const Contact* contact : manager.contactList())
            result.append(contact->id());
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A QSettings object made without arguments finds its store through these two names, so
        // they are set before init() first clears that store.
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        QVERIFY(service.listen());
        qputenv("TARVANE_SERVICE_URL", service.url().toUtf8());
    }

    // Runs before each test function and each data row. Accounts, contacts and invitations on the
    // fake service are not reset here.
    void init()
    {
        service.http().clearOverrides();
        service.http().clearRequests();
        sink.posted.clear();
        QSettings().clear();
    }

    void cleanup()
    {
        // A reply still under way could otherwise end during the next test and be counted there.
        QVERIFY(ReplyCounter::waitForIdle());
        qDeleteAll(users.children());
    }

    // Each row gives the list served at sign-in, then the status and body of a second fetch, and
    // what that second fetch must lead to. The expected ids are entry ids (c1), but the deleted
    // column holds user ids (u1), since that is what the signal carries.
    void merge_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QStringList>("expectedIds");
        QTest::addColumn<QStringList>("expectedNames");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<bool>("listChanged");
        QTest::addColumn<QStringList>("presence");

        const QJsonObject ann = entry("c1", "u1", "Ann", "offline");
        const QJsonObject bob = entry("c2", "u2", "Bob", "online");
        QJsonObject anna = ann;
        // The replacement contact object has no email; only the name is expected to change.
        anna.insert("contact", QJsonObject{{"id", "u1"}, {"name", "Anna"}});
        QJsonObject annOnline = ann;
        annOnline.insert("presence", "online");

        // The reply puts Bob first, yet Ann keeps her place and Bob goes to the end: the order
        // follows when a contact was first seen, not the reply. Bob arrives online without a
        // presence announcement, as there is no earlier presence to differ from.
        QTest::newRow("new contact appended, first presence silent")
            << body({ann}) << 200 << body({bob, ann}) << QStringList{"c1", "c2"} << QStringList{"Ann", "Bob"}
            << QStringList{} << true << QStringList{};
        // A new name alone isn't a change of the list: contactsChanged and the model reset are
        // expected only when entries come or go.
        QTest::newRow("changed contact updated in place")
            << body({ann}) << 200 << body({anna}) << QStringList{"c1"} << QStringList{"Anna"} << QStringList{}
            << false << QStringList{};
        QTest::newRow("vanished contact announced while it can be looked up")
            << body({ann, bob}) << 200 << body({bob}) << QStringList{"c2"} << QStringList{"Bob"}
            << QStringList{"u1"} << true << QStringList{};
        QTest::newRow("presence flips")
            << body({ann}) << 200 << body({annOnline}) << QStringList{"c1"} << QStringList{"Ann"}
            << QStringList{} << false << QStringList{"online"};
        // Created from the first element, then updated from the later one.
        QTest::newRow("repeated id, later element wins")
            << body({}) << 200 << body({ann, annOnline}) << QStringList{"c1"} << QStringList{"Ann"}
            << QStringList{} << true << QStringList{"online"};
        QTest::newRow("equal reply changes nothing")
            << body({ann, bob}) << 200 << body({ann, bob}) << QStringList{"c1", "c2"}
            << QStringList{"Ann", "Bob"} << QStringList{} << false << QStringList{};
        // With status 200 the body counts even if it is an object instead of an array: it is read
        // as an empty list, so both contacts are removed and announced.
        QTest::newRow("body not an array empties the list")
            << body({ann, bob}) << 200 << QByteArray("{\"contacts\":[]}") << QStringList{} << QStringList{}
            << QStringList{"u1", "u2"} << true << QStringList{};
        // The counterpart of the row above: the body is an empty array, which would clear the list
        // under status 200, but with status 500 it must not be applied.
        QTest::newRow("failed request keeps the list")
            << body({ann, bob}) << 500 << body({}) << QStringList{"c1", "c2"} << QStringList{"Ann", "Bob"}
            << QStringList{} << false << QStringList{};
    }

    // Signs in on the first body, attaches the spies, then fetches the second body, so the counts
    // below cover the second merge alone.
    void merge()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, status);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, expectedIds);
        QFETCH(QStringList, expectedNames);
        QFETCH(QStringList, deleted);
        QFETCH(bool, listChanged);
        QFETCH(QStringList, presence);
        ensureAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));

        ContactManager manager(&sink);
        ReplyCounter replies;
        serveContacts(200, before);
        QVERIFY(startSignedIn(manager, QStringLiteral("ada@example.org"), replies));
        // QPointer turns null when its object is destroyed, which lets the end of the test see
        // which of the first contacts were released.
        QList<QPointer<Contact>> earlier;
        for (Contact* contact : manager.contactList())
            earlier.append(contact);

        QStringList announced;
        connect(&manager, &ContactManager::contactDeleted, this, [&](const QString& userId) {
            // Looks the contact up while the signal is being delivered. If the manager had already
            // removed it, the suffix would make the comparison with the expected ids fail.
            announced.append(manager.contactForUserId(userId) ? userId : userId + " (already gone)");
        });
        QSignalSpy contactsChanged(&manager, &ContactManager::contactsChanged);
        QSignalSpy participantsChanged(&manager, &ContactManager::contactsWithoutSessionParticipantsChanged);
        QSignalSpy presenceChanged(&manager, &ContactManager::contactPresenceChanged);
        QSignalSpy reset(manager.model(), &QAbstractItemModel::modelReset);

        serveContacts(status, after);
        manager.fetchContacts();
        // Reply 1 was the sign-in's fetch, reply 2 is the one just asked for.
        QVERIFY(replies.waitFor(2));

        QCOMPARE(ids(manager), expectedIds);
        QStringList shownNames;
        for (const Contact* contact : manager.contactList())
            shownNames.append(contact->name());
        QCOMPARE(shownNames, expectedNames);
        QCOMPARE(announced, deleted);
        QCOMPARE(contactsChanged.count(), listChanged ? 1 : 0);
        QCOMPARE(participantsChanged.count(), listChanged ? 1 : 0);
        // The model resets exactly when the list changes; changes inside a contact must reach the
        // views without a reset.
        QCOMPARE(reset.count(), listChanged ? 1 : 0);
        QCOMPARE(manager.model()->rowCount(), expectedIds.size());
        QStringList statuses;
        for (const QList<QVariant>& arguments : qAsConst(presenceChanged))
            statuses.append(arguments.first().toString());
        QCOMPARE(statuses, presence);
        // One desktop notification goes with each announced presence change. init() cleared the
        // settings, so this runs with the default for presence notifications.
        QCOMPARE(sink.posted.size(), presence.size());

        // Removed contacts are released once the event loop comes round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int alive = 0;
        for (const QPointer<Contact>& contact : qAsConst(earlier))
            alive += contact ? 1 : 0;
        // For the vanished contact row, 2 earlier contacts less 1 deleted leaves 1 alive. The
        // check also shows that contacts which stay keep their Contact object and aren't rebuilt,
        // so pointers to them remain valid across a fetch.
        QCOMPARE(alive, earlier.size() - deleted.size());
    }

    // The notification and the announcement follow the contact's update and
    // run within its presence change, which re-sorts the name view.
    void presenceChangeOrder_data()
    {
        QTest::addColumn<bool>("notify");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("notifications on")
            << true << QStringList{"userUpdated", "Tarvane / Ann is online", "presence online"};
        // With the setting off, the manager's contactPresenceChanged is held back along with the
        // notification; only the contact's own signals remain.
        QTest::newRow("notifications off") << false << QStringList{"userUpdated"};
    }

    // Records the signals and the notification in one log, so that their order can be compared and
    // not just their number.
    void presenceChangeOrder()
    {
        QFETCH(bool, notify);
        QFETCH(QStringList, events);
        SettingsManager().setNotificateUserPresence(notify);
        ensureAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));

        ContactManager manager(&sink);
        ReplyCounter replies;
        serveContacts(200, body({entry("c1", "u1", "Ann", "offline"), entry("c2", "u2", "Bob", "online")}));
        QVERIFY(startSignedIn(manager, QStringLiteral("ada@example.org"), replies));
        // Bob comes first although Ann precedes him by name: online contacts are sorted ahead of
        // offline ones.
        QCOMPARE(contactNames(*manager.contacts()), (QStringList{"Bob", "Ann"}));

        QStringList log;
        Contact* ann = manager.contactForId(QStringLiteral("c1"));
        QVERIFY(ann);
        // The contact's own presenceUpdated comes last. The spy still counts 0 inside the
        // manager's signal and reaches 1 by the end of the fetch.
        QSignalSpy presenceUpdated(ann, &Contact::presenceUpdated);
        connect(ann, &Contact::userUpdated, this, [&] { log.append("userUpdated"); });
        connect(&manager, &ContactManager::contactPresenceChanged, this, [&](const QString& status) {
            QCOMPARE(presenceUpdated.count(), 0); // still within the presence change
            // Needs the notification to have been posted before the signal. Taking it out of the
            // sink also makes the final check for an empty list show that no second one was
            // posted.
            log.append(sink.posted.takeFirst());
            log.append("presence " + status);
        });

        serveContacts(200, body({entry("c1", "u1", "Ann", "online"), entry("c2", "u2", "Bob", "online")}));
        manager.fetchContacts();
        QVERIFY(replies.waitFor(2));
        QCOMPARE(log, events);
        QCOMPARE(presenceUpdated.count(), 1);
        QVERIFY(sink.posted.isEmpty());
        // Both online now: by name.
        QCOMPARE(contactNames(*manager.contacts()), (QStringList{"Ann", "Bob"}));
    }

    // The rows with forced status 0 rely on the fake's own rules: the address is malformed, has no
    // account, or was invited before. The others force a status or a transport failure, and those
    // messages name the status or the cause.
    void invitationStatuses_data()
    {
        QTest::addColumn<QString>("email");
        // 0: the fake decides; -1: no service; -2: no answer within the time-out
        QTest::addColumn<int>("forcedStatus");
        QTest::addColumn<bool>("inviteTwice");
        QTest::addColumn<QString>("message");
        QTest::newRow("201 sent") << "cy@example.org" << 0 << false
                                  << "Your invitation was successfully sent.";
        QTest::newRow("400 invalid address")
            << "not-an-address" << 0 << false << "Please enter a valid email address.";
        QTest::newRow("404 not registered")
            << "nobody@example.org" << 0 << false
            << "The user you invited is not registered, but we have sent them an email.";
        // The expected message belongs to the second of two invitations to the same address; the
        // first one only sets up the conflict.
        QTest::newRow("422 already invited")
            << "dee@example.org" << 0 << true << "You have already invited/been invited by this user.";
        QTest::newRow("500 is a failure")
            << "cy@example.org" << 500 << false
            << "Your invitation could not be sent: the service answered with status 500.";
        QTest::newRow("403 is a failure")
            << "cy@example.org" << 403 << false
            << "Your invitation could not be sent: the service answered with status 403.";
        QTest::newRow("no service is a failure")
            << "cy@example.org" << -1 << false
            << "Your invitation could not be sent: the service could not be reached.";
        QTest::newRow("no answer in time is a failure")
            << "cy@example.org" << -2 << false
            << "Your invitation could not be sent: the service did not answer in time.";
    }

    // Each row must yield exactly one contactRequestResult, including when the service is closed
    // or silent, so that a request never ends without a message.
    void invitationStatuses()
    {
        QFETCH(QString, email);
        QFETCH(int, forcedStatus);
        QFETCH(bool, inviteTwice);
        QFETCH(QString, message);
        ensureAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
        ensureAccount(QStringLiteral("Cy"), QStringLiteral("cy@example.org"));
        ensureAccount(QStringLiteral("Dee"), QStringLiteral("dee@example.org"));
        if (forcedStatus > 0)
            service.http().setResponse(
                "POST", QStringLiteral("/me/invites"), FakeResponse::error(forcedStatus));
        // Holds the answer back and shortens the client's time-out to 500 ms, so the row ends
        // quickly instead of waiting for the regular limit.
        if (forcedStatus == -2) {
            service.http().setDelay("POST", QStringLiteral("/me/invites"), -1);
            ServerClient::instance()->setTransferTimeout(500);
        }
        // The ServerClient outlives this test. The guard puts the regular time-out back even if a
        // failed check returns early; otherwise later tests would run with 500 ms.
        const auto restoreTimeout = qScopeGuard(
            [] { ServerClient::instance()->setTransferTimeout(ServerClient::transferTimeoutMs); });

        ContactManager manager(&sink);
        ReplyCounter replies;
        QVERIFY(startSignedIn(manager, QStringLiteral("ada@example.org"), replies));
        QSignalSpy results(&manager, &ContactManager::contactRequestResult);
        if (inviteTwice) {
            manager.sendContactRequest(email);
            QVERIFY(replies.waitFor(2));
            // Drops the result of the first invitation, so that the count of 1 below refers to the
            // second.
            results.clear();
        }
        // 1 reply so far, or 2 if the address was invited before.
        const int before = replies.count();
        // Closed only after the sign-in's fetch has ended, so the invitation alone meets the
        // missing service.
        if (forcedStatus == -1)
            service.http().close();
        manager.sendContactRequest(email);
        const bool ended = replies.waitFor(before + 1);
        // Listens again on the same port, because the service URL was set once for the whole run.
        // This stands before the check of the wait, so a failure there doesn't leave later tests
        // without a service.
        if (forcedStatus == -1)
            QVERIFY(service.http().listen(service.http().port()));
        QVERIFY(ended);

        QCOMPARE(results.count(), 1);
        QCOMPARE(results.first().first().toString(), message);
        // The closed service received no invitation, so there is no recorded request to look at.
        if (forcedStatus == -1)
            return;
        const FakeRequest sent = service.http().requests("POST", "/me/invites").last();
        QCOMPARE(sent.json(), (QJsonObject{{"email", email}}));
        QVERIFY(sent.bearerToken().size() > 0);
        // The list is not fetched after an invitation.
        QCOMPARE(service.http().requests("GET", "/me/contacts").size(), 1);
    }

    // Two accounts become contacts, see each other's presence and part again.
    void acceptPresenceAndDelete()
    {
        const QString adaId = ensureAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
        const QString eveId = ensureAccount(QStringLiteral("Eve"), QStringLiteral("eve@example.org"));
        ContactManager ada(&sink);
        ReplyCounter replies;
        QVERIFY(startSignedIn(ada, QStringLiteral("ada@example.org"), replies));
        ada.sendContactRequest(QStringLiteral("eve@example.org"));
        QVERIFY(replies.waitFor(2));

        const QJsonArray received = service.notifications().notifications(eveId);
        // Holds only as long as no other test invites Eve, since notifications on the fake service
        // last for the whole run.
        QCOMPARE(received.size(), 1);
        const QJsonObject invitation = received.first().toObject();
        QCOMPARE(invitation.value("type").toString(), QStringLiteral("invite:received"));
        const QString inviteId = invitation.value("invite").toObject().value("id").toString();

        // Signing Eve in replaces the shared token, so from here on requests are made as Eve, and
        // Ada's manager must not send any more.
        ContactManager eve(&sink);
        QVERIFY(startSignedIn(eve, QStringLiteral("eve@example.org"), replies));
        QVERIFY(eve.contactList().isEmpty());

        // A failed acceptance fetches nothing.
        service.http().setResponse(
            "POST", QStringLiteral("/me/invites/{id}/accept"), FakeResponse::error(500));
        eve.acceptContactRequest(inviteId);
        QVERIFY(replies.waitFor(4));
        // The two fetches are the sign-ins of Ada and Eve.
        QCOMPARE(service.http().requests("GET", "/me/contacts").size(), 2);
        service.http().clearOverrides();

        // Acceptance fetches the list at once.
        QSignalSpy changed(&eve, &ContactManager::contactsChanged);
        eve.acceptContactRequest(inviteId);
        QVERIFY(replies.waitFor(6));
        QCOMPARE(changed.count(), 1);
        Contact* contact = eve.contactForUserId(adaId);
        QVERIFY(contact);
        QCOMPARE(contact->name(), QStringLiteral("Ada"));
        // Ada is signed in to a manager, but that alone doesn't make her online for the service.
        QCOMPARE(contact->presence(), QStringLiteral("offline"));
        // Both lookups must lead to the same object, whichever of the two ids is used.
        QCOMPARE(eve.contactForId(contact->id()), contact);
        QVERIFY(!eve.contactForUserId(QStringLiteral("no-such-user")));
        QVERIFY(!eve.contactForId(QStringLiteral("no-such-entry")));

        // Ada's event channel connects.
        QSignalSpy presence(&eve, &ContactManager::contactPresenceChanged);
        service.contacts().setOnline(adaId, true);
        eve.fetchContacts();
        QVERIFY(replies.waitFor(7));
        // Read through the pointer taken before the fetch: the merge updates the existing contact.
        QCOMPARE(contact->presence(), QStringLiteral("online"));
        QCOMPARE(presence.count(), 1);
        QCOMPARE(sink.posted, QStringList{"Tarvane / Ada is online"});
        // Sets the shared service back, as later tests expect Ada to start offline.
        service.contacts().setOnline(adaId, false);

        // A failed deletion is announced at once and fetches nothing.
        QSignalSpy deleted(&eve, &ContactManager::contactDeleted);
        service.http().setResponse("DELETE", QStringLiteral("/me/contacts/{id}"), FakeResponse::error(500));
        eve.deleteContact(adaId);
        // Checked without waiting for a reply, so the signal has to come from within
        // deleteContact() itself.
        QCOMPARE(deleted.count(), 1);
        QVERIFY(replies.waitFor(8));
        // Still the fetches of Ada's sign-in, Eve's sign-in, the acceptance and the presence
        // check; the failed deletion added none.
        QCOMPARE(service.http().requests("GET", "/me/contacts").size(), 4);
        QVERIFY(eve.contactForUserId(adaId));
        service.http().clearOverrides();

        // A deletion announces the contact before the service answers, then refetches.
        eve.deleteContact(adaId);
        QCOMPARE(deleted.count(), 2);
        QCOMPARE(deleted.last().first().toString(), adaId);
        // The contact stays in the list until the refetch no longer contains it, so receivers of
        // the signal can still look it up.
        QVERIFY(eve.contactForUserId(adaId));
        QVERIFY(replies.waitFor(10));
        QVERIFY(!eve.contactForUserId(adaId));
        QVERIFY(!service.contacts().areContacts(adaId, eveId));
        // The path takes the user id, not the entry id. Two requests were recorded: the one forced
        // to fail and the one that succeeded.
        QCOMPARE(service.http().requests("DELETE", "/me/contacts/" + adaId.toUtf8()).size(), 2);
    }

    // An account is online on the service while its event channel is connected.
    void presenceFollowsTheEventChannel()
    {
        const QString adaId = ensureAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
        const QString boId = ensureAccount(QStringLiteral("Bo"), QStringLiteral("bo@example.org"));
        if (!service.contacts().areContacts(adaId, boId))
            service.contacts().addContact(adaId, boId);
        ContactManager bo(&sink);
        ReplyCounter replies;
        QVERIFY(startSignedIn(bo, QStringLiteral("bo@example.org"), replies));
        Contact* ada = bo.contactForUserId(adaId);
        QVERIFY(ada);
        QCOMPARE(ada->presence(), QStringLiteral("offline"));

        // A bare socket plays Ada's client, so her presence changes without a second manager and
        // without touching the shared token, which stays Bo's.
        QWebSocket channel;
        QSignalSpy opened(&channel, &QWebSocket::connected);
        channel.open(QUrl(service.url().replace(QStringLiteral("http://"), QStringLiteral("ws://")) + "/me"));
        QVERIFY(opened.wait(5000));
        const QString token = service.accounts().issueToken(QStringLiteral("ada@example.org"));
        // An open socket doesn't yet say whose it is; the token in this message ties the channel
        // to Ada.
        channel.sendTextMessage(QString::fromUtf8(QJsonDocument(
            QJsonObject{{"action", "hello"},
                {"token", token}}).toJson(QJsonDocument::Compact)));
        // The service handles the message in its own time. Fetching before it has done so could
        // still return the old presence.
        QTRY_VERIFY(service.contacts().isOnline(adaId));
        bo.fetchContacts();
        QVERIFY(replies.waitFor(2));
        QCOMPARE(ada->presence(), QStringLiteral("online"));

        channel.close();
        // The close, too, takes effect only once the service has noticed it, so the fetch waits
        // for that.
        QTRY_VERIFY(!service.contacts().isOnline(adaId));
        bo.fetchContacts();
        QVERIFY(replies.waitFor(3));
        QCOMPARE(ada->presence(), QStringLiteral("offline"));
    }

    // An id with reserved characters must not change the shape of the URL: each slash becomes %2F
    // and the question mark %3F. Unencoded, the dots would lead out of the contacts path and the
    // part after the question mark would become a query.
    void deletePathCarriesTheIdAsOneSegment()
    {
        ensureAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
        ContactManager manager(&sink);
        ReplyCounter replies;
        QVERIFY(startSignedIn(manager, QStringLiteral("ada@example.org"), replies));
        manager.deleteContact(QStringLiteral("../invites/x?y"));
        QVERIFY(replies.waitFor(2));
        const QList<FakeRequest> requests = service.http().requests();
        QCOMPARE(requests.last().method, QByteArray("DELETE"));
        QCOMPARE(requests.last().rawPath, QByteArray("/me/contacts/..%2Finvites%2Fx%3Fy"));
    }

    void filterByNarrowsTheNameView()
    {
        ensureAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
        ContactManager manager(&sink);
        ReplyCounter replies;
        serveContacts(
            200, body({entry("c1", "u1", "Joanna", "offline"), entry("c2", "u2", "Bob", "online")}));
        QVERIFY(startSignedIn(manager, QStringLiteral("ada@example.org"), replies));
        QSignalSpy changed(&manager, &ContactManager::contactsChanged);
        QSignalSpy participantsChanged(&manager, &ContactManager::contactsWithoutSessionParticipantsChanged);
        // The filter ignores case and matches inside a name: "AN" finds Joanna and hides Bob. It
        // works on the name view only, so the signal of the view without session participants
        // stays silent.
        manager.filterBy(QStringLiteral("AN"));
        QCOMPARE(contactNames(*manager.contacts()), QStringList{"Joanna"});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(participantsChanged.count(), 0);
        // Both views take the model, sorted by the name role.
        QCOMPARE(manager.contacts()->sourceModel(), manager.model());
        QCOMPARE(manager.contacts()->sortRole(), int(ContactModel::NameRole));
        QCOMPARE(manager.contactsWithoutSessionParticipants()->sortRole(), int(ContactModel::NameRole));
    }

    // Signing out empties the list within setUser(nullptr), with no reply to wait for: the
    // contacts are announced as deleted one by one, followed by a single contactsChanged.
    void signOutClearsTheList()
    {
        const QString adaId = ensureAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
        const QString boId = ensureAccount(QStringLiteral("Bo"), QStringLiteral("bo@example.org"));
        if (!service.contacts().areContacts(adaId, boId))
            service.contacts().addContact(adaId, boId);
        ContactManager manager(&sink);
        ReplyCounter replies;
        QVERIFY(startSignedIn(manager, QStringLiteral("ada@example.org"), replies));
        QVERIFY(manager.contactForUserId(boId));

        QSignalSpy deleted(&manager, &ContactManager::contactDeleted);
        QSignalSpy changed(&manager, &ContactManager::contactsChanged);
        manager.setUser(nullptr);
        QVERIFY(manager.contactList().isEmpty());
        QCOMPARE(manager.model()->rowCount(), 0);
        QCOMPARE(manager.contacts()->rowCount(), 0);
        // Counts on Bo being Ada's only contact on the shared service. A test that leaves her with
        // another one would break this.
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(deleted.first().first().toString(), boId);
        QCOMPARE(changed.count(), 1);
    }

    void lateReplyForAnotherUserIsDropped_data()
    {
        QTest::addColumn<bool>("anotherUser");
        QTest::newRow("after sign-out") << false;
        QTest::newRow("after another sign-in") << true;
    }

    // Ada's list, which would contain Bo, arrives after she is no longer the manager's user and
    // must be ignored. Fay has no contacts, so an entry showing up in the list could only come
    // from Ada's reply.
    void lateReplyForAnotherUserIsDropped()
    {
        QFETCH(bool, anotherUser);
        const QString adaId = ensureAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
        const QString boId = ensureAccount(QStringLiteral("Bo"), QStringLiteral("bo@example.org"));
        ensureAccount(QStringLiteral("Fay"), QStringLiteral("fay@example.org"));
        if (!service.contacts().areContacts(adaId, boId))
            service.contacts().addContact(adaId, boId);

        ContactManager manager(&sink);
        manager.setActiveSession(true); // no poll timer
        ReplyCounter replies;
        // The delay of 300 ms leaves time to change the user while the answer is outstanding.
        service.http().setDelay("GET", QStringLiteral("/me/contacts"), 300);
        signIn(manager, QStringLiteral("ada@example.org")); // Ada's fetch is under way
        // Waits until the service has received the request; otherwise the user might change before
        // Ada's fetch was really sent.
        QTRY_COMPARE(service.http().requests("GET", "/me/contacts").size(), 1);
        QSignalSpy changed(&manager, &ContactManager::contactsChanged);
        if (anotherUser)
            signIn(manager, QStringLiteral("fay@example.org"));
        else
            manager.setUser(nullptr);
        // Signing Fay in starts a fetch of its own, so two replies have to end; after a sign-out
        // there is only Ada's.
        QVERIFY(replies.waitFor(anotherUser ? 2 : 1));
        QVERIFY(manager.contactList().isEmpty());
        // The list was empty before the switch and stays empty, so neither the change of user nor
        // a reply may report a change.
        QCOMPARE(changed.count(), 0);
    }
};

// Runs on a QCoreApplication, so the test needs no display; the models and views used here work
// without a GUI.
QTEST_GUILESS_MAIN(ContactManagerTest)
#include "ContactManagerTest.moc"
