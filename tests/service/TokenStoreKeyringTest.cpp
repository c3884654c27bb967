/*
 * Runs the token store with a live keyring behind it and checks it from two sides: what the store
 * answers, and what a separate QKeychain job finds under the same service and key. The keyring is
 * started once, before the tests, and a failed start ends the run there. The helpers turn the
 * asynchronous signals into plain calls by running the event loop until the answer or a ten-second
 * limit.
 */
#include "app/Logger.h"
#include "service/TokenStore.h"
#include "support/PrivateKeyring.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>
#include <qt5keychain/keychain.h>

// The Secret Service path, against an unlocked gnome-keyring on a private bus.
class TokenStoreKeyringTest : public QObject
{
    Q_OBJECT

private:
    PrivateKeyring keyring;

    static QString read(TokenStore& store)
    {
        // The spy has to be in place before read() is called, or an early answer would go unseen.
        // An empty string is a real answer, no token, so a time-out returns a text that no test
        // expects.
        QSignalSpy done(&store, &TokenStore::readFinished);
        store.read();
        return done.wait(10000) ? done.first().first().toString() : QStringLiteral("<no answer>");
    }

    static void write(TokenStore& store, const QString& token)
    {
        QSignalSpy done(&store, &TokenStore::writeFinished);
        store.write(token);
        QVERIFY(done.wait(10000));
    }

    // What the keyring itself holds under the client's service and key.
    static QString keyringValue()
    {
        QKeychain::ReadPasswordJob job(QStringLiteral("Tarvane"));
        // The job lives on the stack; with auto-deletion left on it would also delete itself after
        // finishing.
        job.setAutoDelete(false);
        job.setKey(QStringLiteral("userManager/token"));
        QSignalSpy done(&job, &QKeychain::Job::finished);
        job.start();
        if (!done.wait(10000))
            return QStringLiteral("<no answer>");
        // A missing entry ends in an error too and so reads as an empty string, which is how the
        // test sees that erase() took effect.
        return job.error() == QKeychain::NoError ? job.textData() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QVERIFY2(keyring.start(), qPrintable(keyring.error()));
    }

    void tokenLivesInTheKeyring()
    {
        TokenStore store;
        QCOMPARE(read(store), QString());
        write(store, QStringLiteral("keyring-token"));
        QCOMPARE(keyringValue(), QStringLiteral("keyring-token"));
        QVERIFY(!QFileInfo::exists(TokenStore::fallbackFilePath()));
        QCOMPARE(read(store), QStringLiteral("keyring-token"));

        QSignalSpy erased(&store, &TokenStore::eraseFinished);
        store.erase();
        QVERIFY(erased.wait(10000));
        QCOMPARE(keyringValue(), QString());
        QCOMPARE(read(store), QString());
        QVERIFY(!Logger::instance()->console().contains(QStringLiteral("No Secret Service")));
        QVERIFY(!Logger::instance()->console().contains(QStringLiteral("keyring-token")));
    }

    // A token kept in the file while no Secret Service answered is still read,
    // and the next write leaves no copy outside the keyring.
    void fileFromAnEarlierRunIsReadThenRemoved()
    {
        const QString path = TokenStore::fallbackFilePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("file-token");
        file.close();

        TokenStore store;
        QCOMPARE(read(store), QStringLiteral("file-token"));
        // The same token is written back, so only the place that holds it changes.
        write(store, QStringLiteral("file-token"));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(keyringValue(), QStringLiteral("file-token"));
    }
};

QTEST_GUILESS_MAIN(TokenStoreKeyringTest)
#include "TokenStoreKeyringTest.moc"
