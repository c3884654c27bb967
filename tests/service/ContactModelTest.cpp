/*
 * Loads Contact objects built from short text specs into a ContactModel and checks what comes out,
 * by role on the model itself or through one of two filters placed on top. The contacts are
 * children of the fixture's owner object, not of a model, so the tests can keep and update them
 * while a model shows them. Functions ending in _data fill a table, and Qt Test runs the test of
 * the same name once per row. The default locale is shared by the whole process, so it is set
 * again before each run.
 */
#include "service/ContactModel.h"

#include "service/Contact.h"
#include "service/ContactModelFilterName.h"
#include "service/ContactModelFilterParticipant.h"
#include "session/Participant.h"
#include "support/ContactNames.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

// The list model over the contacts and its two views: roles, resets, the name
// filter's search and order, and the contacts offered for a running session.
class ContactModelTest : public QObject
{
    Q_OBJECT

private:
    QObject owner; // parent of the contacts made by each test

    // "name:presence:userId" entries, e.g. "Ann:online:u1"; the entry id is "c" + userId.
    QList<Contact*> makeContacts(const QStringList& specs)
    {
        QList<Contact*> contacts;
        for (const QString& spec : specs) {
            // "Ann:online:u1" splits into Ann, online and u1. All three parts are read by
            // position, so a spec needs both colons and a name cannot contain one.
            const QStringList parts = spec.split(QLatin1Char(':'));
            auto* contact = new Contact(&owner);
            // The outer id belongs to the entry and the nested one to the user. They differ on
            // purpose of the checks: u1 gives "cu1" outside, so a role that returns the wrong one
            // fails.
            contact->update(QJsonObject{{"id", "c" + parts.at(2)}, {"presence", parts.at(1)},
                {"contact", QJsonObject{{"id", parts.at(2)}, {"name", parts.at(0)}}}});
            contacts.append(contact);
        }
        return contacts;
    }

private Q_SLOTS:
    // A fixed locale, so that the name order does not depend on the machine.
    void init() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    void cleanup() { qDeleteAll(owner.children()); }

    // Roles are written as numbers, so renumbering the enum fails here even if the code still
    // compiles. 256 and 262 lie just outside the range 257 to 261 and must give an empty QVariant.
    void roles_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("id") << 0 << 257 << QVariant(QStringLiteral("cu1"));
        QTest::newRow("name, not named") << 0 << 258 << QVariant(QStringLiteral("Ann"));
        QTest::newRow("presence") << 0 << 260 << QVariant(QStringLiteral("online"));
        QTest::newRow("role 256") << 0 << 256 << QVariant();
        QTest::newRow("role 262") << 0 << 262 << QVariant();
        // With one contact, row 0 is the last valid row. Rows 1 and -1 must give an empty QVariant
        // instead of reading outside the list.
        QTest::newRow("row past the end") << 1 << 257 << QVariant();
        QTest::newRow("negative row") << -1 << 257 << QVariant();
    }

    void roles()
    {
        QFETCH(int, row);
        QFETCH(int, role);
        QFETCH(QVariant, expected);
        ContactModel model;
        model.setContacts(makeContacts({"Ann:online:u1"}));
        // data() is called on the model itself. QModelIndex::data() on an invalid index returns an
        // empty QVariant without asking the model, so the out-of-range rows would test nothing.
        QCOMPARE(model.data(model.index(row, 0), role), expected);
    }

    void objectRolesAndNames()
    {
        ContactModel model;
        const QList<Contact*> contacts = makeContacts({"Ann:online:u1"});
        model.setContacts(contacts);
        const QModelIndex index = model.index(0, 0);
        // The role hands out the object itself, not a copy: the pointer must equal the one passed
        // to setContacts().
        QCOMPARE(index.data(ContactModel::ContactRole).value<QObject*>(), contacts.first());
        QCOMPARE(
            index.data(ContactModel::UserRole).toJsonObject().value("id").toString(), QStringLiteral("u1"));

        // Role 258 answers in data() but has no name here, which is why there are four names. Code
        // that finds roles by name, as QML does, does not see it.
        const QHash<int, QByteArray> roles = model.roleNames();
        QCOMPARE(roles.size(), 4);
        QCOMPARE(roles.value(257), QByteArray("id"));
        QCOMPARE(roles.value(259), QByteArray("user"));
        QCOMPARE(roles.value(260), QByteArray("presence"));
        QCOMPARE(roles.value(261), QByteArray("modelData"));
        QVERIFY(!roles.contains(258));
    }

    // setContacts() adds to the rows already there and clear() is what empties the model, so a
    // caller that wants to replace the contacts needs both.
    void clearAndSetContactsAnnounceTheirRows()
    {
        ContactModel model;
        // The tester follows the model's signals and fails the test when they disagree with the
        // rows, for example when a row count changes without an announcement.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        model.setContacts(makeContacts({"Ann:online:u1", "Bob:offline:u2"}));
        QCOMPARE(inserted.count(), 1);
        // Arguments 1 and 2 of rowsInserted are the first and last new row. Two contacts arrive as
        // one batch, 0 to 1, not as two signals.
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(inserted.first().at(2).toInt(), 1);
        model.setContacts(makeContacts({"Cy:online:u3"}));
        // The third contact goes behind the two present, so its batch starts and ends at row 2.
        QCOMPARE(inserted.last().at(1).toInt(), 2);
        QCOMPARE(inserted.last().at(2).toInt(), 2);
        QCOMPARE(model.rowCount(), 3);

        model.clear();
        // A count of one also shows that neither setContacts() call before it reset the model.
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 0);
        // An empty list must announce nothing. On an empty model the range would run from row 0 to
        // row -1, which beginInsertRows() does not accept.
        model.setContacts({});
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(model.rowCount(), 0);
    }

    void nameFilterSearch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // Élodie is last because she is the only one offline, not because of the accent; Bob and
        // Joanna are online and follow by name.
        QTest::newRow("empty shows all") << "" << QStringList{"Bob", "Joanna", "Élodie"};
        QTest::newRow("case-insensitive containment") << "AN" << QStringList{"Joanna"};
        QTest::newRow("no match") << "zz" << QStringList{};
        // "ÉL" must become "él" to be found in "élodie". Folding only A to Z would leave the É as
        // it is and find nothing.
        QTest::newRow("unicode lower-casing") << "ÉL" << QStringList{"Élodie"};
    }

    void nameFilterSearch()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        ContactModel model;
        model.setContacts(makeContacts({"Joanna:online:u1", "Bob:online:u2", "Élodie:offline:u3"}));
        ContactModelFilterName filter;
        filter.setSourceModel(&model);
        QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The text is set once the contacts are loaded, so rows already accepted have to be
        // filtered again.
        filter.setFilterString(text);
        QCOMPARE(contactNames(filter), expected);
    }

    void nameFilterOrder_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("contacts");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        // The lower-case "alice" shows that case does not decide: by character code, "C" would
        // come before "a".
        const QStringList mixed{"Bob:offline:u1", "alice:online:u2", "Carl:online:u3"};
        QTest::newRow("online first, then by name")
            << "en_US" << mixed << int(Qt::AscendingOrder) << QStringList{"alice", "Carl", "Bob"};
        // Descending turns round the presence part as well, so the offline Bob comes first,
        // followed by Carl and alice.
        QTest::newRow("descending reverses all")
            << "en_US" << mixed << int(Qt::DescendingOrder) << QStringList{"Bob", "Carl", "alice"};
        // An undefined presence is not ranked below online: Ann stands before the online Cy by
        // name alone. Cy precedes Dan both by presence and by name.
        QTest::newRow("undefined sorts by name")
            << "en_US" << QStringList{"Dan:offline:u1", "Ann:undefined:u2", "Cy:online:u3"}
            << int(Qt::AscendingOrder) << QStringList{"Ann", "Cy", "Dan"};
        // The user's locale decides where letters beyond a-z go.
        const QStringList accented{"Zoe:offline:u1", "Åsa:offline:u2", "adam:offline:u3"};
        // All three are offline, so only the names decide. English treats Å as a form of A and
        // puts Åsa after adam; Swedish has it as a letter after Z, which moves her behind Zoe.
        QTest::newRow("English order")
            << "en_US" << accented << int(Qt::AscendingOrder) << QStringList{"adam", "Åsa", "Zoe"};
        QTest::newRow("Swedish order")
            << "sv_SE" << accented << int(Qt::AscendingOrder) << QStringList{"adam", "Zoe", "Åsa"};
    }

    void nameFilterOrder()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, contacts);
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        // Set before the filter is created, so the order holds whether the filter takes the locale
        // when it is built or when it compares.
        QLocale::setDefault(QLocale(locale));

        ContactModel model;
        ContactModelFilterName filter;
        filter.setSourceModel(&model);
        QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The filter is attached to an empty model and the contacts arrive afterwards, the reverse
        // of the search test. Inserted rows must therefore find their sorted place too.
        model.setContacts(makeContacts(contacts));
        QSignalSpy orderChanged(&filter, &ContactModelFilterName::sortOrderChanged);
        filter.setSortOrder(Qt::SortOrder(order));
        QCOMPARE(orderChanged.count(), 1);
        QCOMPARE(filter.sortOrder(), Qt::SortOrder(order));
        QCOMPARE(contactNames(filter), expected);
    }

    // setSortOrder() emits on each call, even when the value stays the same and no source model is
    // set. An early return for an unchanged order would break this.
    void settingTheSameOrderAnnouncesAgain()
    {
        ContactModelFilterName filter;
        QSignalSpy orderChanged(&filter, &ContactModelFilterName::sortOrderChanged);
        filter.setSortOrder(Qt::AscendingOrder);
        filter.setSortOrder(Qt::AscendingOrder);
        QCOMPARE(orderChanged.count(), 2);
    }

    void presenceChangeResortsOnInvalidate()
    {
        ContactModel model;
        const QList<Contact*> contacts = makeContacts({"Ann:offline:u1", "Bob:online:u2"});
        model.setContacts(contacts);
        ContactModelFilterName filter;
        filter.setSourceModel(&model);
        QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(contactNames(filter), (QStringList{"Bob", "Ann"}));

        // Only the presence differs from the first entry. With both contacts online the name
        // decides, so Ann moves ahead of Bob.
        contacts.first()->update(QJsonObject{
            {"id", "cu1"}, {"presence", "online"}, {"contact", QJsonObject{{"id", "u1"}, {"name", "Ann"}}}});
        // invalidate() makes the proxy filter and sort all its rows again, which brings the
        // changed presence into the order.
        filter.invalidate();
        QCOMPARE(contactNames(filter), (QStringList{"Ann", "Bob"}));
    }

    // The number of participants picks the rule: none offers nobody, one offers the online
    // contacts except that participant, two or more offer every online contact. So Bob is left out
    // for u1 alone but is back for u1 and u2. Dee is offline and appears in no row.
    void participantFilter_data()
    {
        QTest::addColumn<QStringList>("participants");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no session") << QStringList{} << QStringList{};
        // u1 is Bob: the one other participant is not offered again.
        QTest::newRow("one participant is not offered again")
            << QStringList{"u1"} << QStringList{"Ann", "Cy"};
        // u9 matches no contact, so nothing is taken out and all three online contacts remain.
        QTest::newRow("one participant who is no contact")
            << QStringList{"u9"} << QStringList{"Ann", "Bob", "Cy"};
        QTest::newRow("two participants offer every online contact")
            << QStringList{"u1", "u2"} << QStringList{"Ann", "Bob", "Cy"};
    }

    void participantFilter()
    {
        QFETCH(QStringList, participants);
        QFETCH(QStringList, expected);
        ContactModel model;
        // Source order is kept: no name order in this view.
        model.setContacts(makeContacts({"Ann:online:u2", "Dee:offline:u4", "Bob:online:u1", "Cy:online:u3"}));
        ContactModelFilterParticipant filter;
        filter.setSourceModel(&model);
        filter.setSortRole(ContactModel::NameRole);
        QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);

        QList<Participant*> members;
        for (const QString& id : participants) {
            auto* participant = new Participant(&owner);
            participant->setId(id);
            members.append(participant);
        }
        // The participants come last, when the source rows are already in place, so setting them
        // has to run the filter again.
        filter.setParticipants(members);
        QCOMPARE(filter.participants(), members);
        QCOMPARE(contactNames(filter), expected);
    }
};

// The .moc file included next holds the meta-object code of the class above. A Q_OBJECT class
// defined in a .cpp file needs it there, or the test does not link.
QTEST_GUILESS_MAIN(ContactModelTest)
#include "ContactModelTest.moc"
