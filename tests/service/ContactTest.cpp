/*
 * Feeds a new Contact two JSON entries in turn and compares its state and the number of signals it
 * emitted. Presence and session signals report changes only, while the user signal comes with each
 * update. A second test checks how ids and the nested profile are read.
 */
#include "service/Contact.h"

#include <QSignalSpy>
#include <QtTest>

// One contact updated from successive entries of the contacts reply.
class ContactTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void update_data()
    {
        QTest::addColumn<QJsonObject>("first");
        QTest::addColumn<QJsonObject>("second");
        QTest::addColumn<int>("presenceUpdates");
        QTest::addColumn<int>("sessionUpdates");
        QTest::addColumn<QString>("presence");
        QTest::addColumn<bool>("inSession");
        // None of these entries has a "contact" object, so the rows also cover updates without a
        // profile.
        const QJsonObject offline{{"id", "c1"}, {"presence", "offline"}, {"in_session", false}};
        const QJsonObject online{{"id", "c1"}, {"presence", "online"}, {"in_session", false}};
        const QJsonObject busy{{"id", "c1"}, {"presence", "online"}, {"in_session", true}};
        // The first presence replaces "undefined" silently.
        QTest::newRow("same twice") << offline << offline << 0 << 0 << "offline" << false;
        QTest::newRow("comes online") << offline << online << 1 << 0 << "online" << false;
        // Joining a session leaves the presence text at "online", so only the session signal
        // fires.
        QTest::newRow("joins a session") << online << busy << 0 << 1 << "online" << true;
        // An entry is a full state, not a patch: a missing key resets its value. Coming from busy,
        // the presence goes from "online" to an empty string and the flag from true to false, one
        // signal each.
        QTest::newRow("missing keys") << busy << QJsonObject{{"id", "c1"}} << 1 << 1 << "" << false;
    }

    void update()
    {
        QFETCH(QJsonObject, first);
        QFETCH(QJsonObject, second);
        QFETCH(int, presenceUpdates);
        QFETCH(int, sessionUpdates);
        QFETCH(QString, presence);
        QFETCH(bool, inSession);
        Contact contact;
        QCOMPARE(contact.presence(), QStringLiteral("undefined"));
        QSignalSpy presenceSpy(&contact, &Contact::presenceUpdated);
        QSignalSpy sessionSpy(&contact, &Contact::inSessionUpdated);
        QSignalSpy userSpy(&contact, &Contact::userUpdated);
        contact.update(first);
        QCOMPARE(presenceSpy.count(), 0);
        // A first entry with in_session true may already have signalled, so the count starts
        // afresh for the second. The presence spy needs no clearing, as it was just found empty.
        sessionSpy.clear();
        contact.update(second);
        QCOMPARE(presenceSpy.count(), presenceUpdates);
        QCOMPARE(sessionSpy.count(), sessionUpdates);
        // This spy is not cleared: two updates give two signals, even when both entries are the
        // same.
        QCOMPARE(userSpy.count(), 2);
        QCOMPARE(contact.presence(), presence);
        QCOMPARE(contact.inSession(), inSession);
    }

    void idsAndProfile()
    {
        Contact contact;
        // The ids arrive as JSON numbers and must come out as text, 17 as "17".
        // QJsonValue::toString() alone returns an empty string for a number.
        contact.update(QJsonObject{{"id", 17}, {"presence", "online"},
            {"contact", QJsonObject{{"id", 42}, {"name", "Ann"}, {"email", "ann@example.org"}}}});
        QCOMPARE(contact.id(), QStringLiteral("17"));
        QCOMPARE(contact.userId(), QStringLiteral("42"));
        QCOMPARE(contact.name(), QStringLiteral("Ann"));
        // The nested object is available as a whole through user(), including keys such as the
        // email.
        QCOMPARE(contact.user().value("email").toString(), QStringLiteral("ann@example.org"));
    }
};

QTEST_GUILESS_MAIN(ContactTest)
#include "ContactTest.moc"
