#include "service/TokenStore.h"

#include "app/Logger.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>
#include <sys/stat.h>

// Without a Secret Service (the test runner points D-Bus at nothing) the token
// lives in a file only the user can read.
class TokenStoreTest : public QObject
{
    Q_OBJECT

private:
    // The permission bits as the file system keeps them.
    static int mode(const QString& path)
    {
        struct stat status;
        if (::stat(QFile::encodeName(path).constData(), &status) != 0)
            return -1;
        return int(status.st_mode & 07777);
    }

    static QString read(TokenStore& store)
    {
        QSignalSpy done(&store, &TokenStore::readFinished);
        store.read();
        return done.wait(10000) ? done.first().first().toString() : QStringLiteral("<no answer>");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
    }

    // Each test meets a keyring not yet asked.
    void init() { TokenStore::forgetKeyringRefusal(); }

    void fallbackFileIsPrivate()
    {
        TokenStore store;
        QCOMPARE(read(store), QString());

        QSignalSpy written(&store, &TokenStore::writeFinished);
        store.write(QStringLiteral("secret-token-1"));
        QVERIFY(written.wait(10000));

        const QFileInfo file(TokenStore::fallbackFilePath());
        QVERIFY(file.exists());
        QCOMPARE(mode(file.absoluteFilePath()), 0600);
        QCOMPARE(mode(file.absolutePath()), 0700);
        QVERIFY(file.absoluteFilePath().startsWith(
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
        QCOMPARE(read(store), QStringLiteral("secret-token-1"));

        // Replaced whole, and still private.
        store.write(QStringLiteral("t2"));
        QCOMPARE(read(store), QStringLiteral("t2"));
        QCOMPARE(mode(file.absoluteFilePath()), 0600);

        QSignalSpy erased(&store, &TokenStore::eraseFinished);
        store.erase();
        QVERIFY(erased.wait(10000));
        QVERIFY(!QFileInfo::exists(TokenStore::fallbackFilePath()));
        QCOMPARE(read(store), QString());
    }

    void widerFolderIsTightened()
    {
        const QString folder = QFileInfo(TokenStore::fallbackFilePath()).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                | QFile::ReadOther | QFile::ExeOther));
        TokenStore store;
        store.write(QStringLiteral("t3"));
        QCOMPARE(read(store), QStringLiteral("t3"));
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(TokenStore::fallbackFilePath()), 0600);
    }

    // Operations run in the order asked, whatever the back end answers when.
    void operationsKeepTheirOrder()
    {
        TokenStore store;
        QSignalSpy read(&store, &TokenStore::readFinished);
        store.write(QStringLiteral("first"));
        store.erase();
        store.write(QStringLiteral("second"));
        store.read();
        store.erase();
        store.read();
        QTRY_COMPARE_WITH_TIMEOUT(read.count(), 2, 10000);
        QCOMPARE(read.at(0).first().toString(), QStringLiteral("second"));
        QCOMPARE(read.at(1).first().toString(), QString());
    }

    void oneWarningAndNoToken()
    {
        TokenStore store;
        const QString before = Logger::instance()->console();
        QSignalSpy written(&store, &TokenStore::writeFinished);
        store.write(QStringLiteral("never-logged-token"));
        store.write(QStringLiteral("never-logged-token"));
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 2, 10000);
        const QString lines = Logger::instance()->console().mid(before.size());
        QCOMPARE(lines.count(QStringLiteral("TokenStore - No Secret Service answered")), 1);
        QVERIFY(!Logger::instance()->console().contains(QStringLiteral("never-logged-token")));
    }

    // The keyring answers into its job some time after the job started: a store
    // that goes meanwhile must leave the job alive until then (a freed one is
    // written into, which the leak check at exit shows), and the next store's
    // operations still run.
    void storeGoneWhileTheKeyringWorks_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("read") << 0;
        QTest::newRow("write") << 1;
        QTest::newRow("erase") << 2;
    }

    void storeGoneWhileTheKeyringWorks()
    {
        QFETCH(int, kind);
        {
            TokenStore store;
            QSignalSpy written(&store, &TokenStore::writeFinished);
            store.write(QStringLiteral("kept"));
            QVERIFY(written.wait(10000));
            // The keyring is asked again, so that a job is at work.
            TokenStore::forgetKeyringRefusal();
            if (kind == 0)
                store.read();
            else if (kind == 1)
                store.write(QStringLiteral("t4"));
            else
                store.erase();
            QCoreApplication::processEvents(); // the job starts; the keyring's answer comes later
        }
        TokenStore store;
        QCOMPARE(read(store), QStringLiteral("kept"));
        QTest::qWait(100);
    }

    // Once the keyring has refused (here: no Secret Service at all; for a
    // user, a cancelled prompt), it is not asked again in the run, by this
    // store or the next (a sign-out and sign-in make no new store, a restart
    // does): the token lives in the file, written, read and erased there.
    void aRefusingKeyringIsNotAskedAgain()
    {
        const int before = TokenStore::keyringRequests();
        {
            TokenStore store;
            QSignalSpy written(&store, &TokenStore::writeFinished);
            store.write(QStringLiteral("first"));
            QVERIFY(written.wait(10000));
            QCOMPARE(TokenStore::keyringRequests(), before + 1);
            QVERIFY(TokenStore::keyringRefused());
            QCOMPARE(read(store), QStringLiteral("first"));
        }
        const QString logBefore = Logger::instance()->console();
        TokenStore store;
        QSignalSpy written(&store, &TokenStore::writeFinished);
        store.write(QStringLiteral("second"));
        // The answer comes later, as a keyring's would, never inside the call.
        QCOMPARE(written.count(), 0);
        QVERIFY(written.wait(10000));
        QCOMPARE(read(store), QStringLiteral("second"));
        QSignalSpy erased(&store, &TokenStore::eraseFinished);
        store.erase();
        QVERIFY(erased.wait(10000));
        QVERIFY(!QFileInfo::exists(TokenStore::fallbackFilePath()));
        QCOMPARE(read(store), QString());
        QCOMPARE(TokenStore::keyringRequests(), before + 1);
        QCOMPARE(Logger::instance()->console(), logBefore);
    }
};

QTEST_GUILESS_MAIN(TokenStoreTest)
#include "TokenStoreTest.moc"
