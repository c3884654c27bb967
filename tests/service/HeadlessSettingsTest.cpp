/*
 * Starts one service process for the whole class and gives each test a client process with its own
 * profile directory below a shared temporary one. Tests write commands to the client and poll its
 * printed lines, because service, client and test run in separate processes. The recordings test
 * also works on the profile's folder directly, so it checks both what the client reports and what
 * is on disk.
 */
#include "support/HeadlessProcess.h"
#include "support/LocalServiceProcess.h"
#include "support/RecordingFolderDouble.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// What the settings and recordings pages do, driven without a window: a
// tarvane-headless client against tarvane-localservice runs the port test,
// lists its recordings folder and deletes a recording.
class HeadlessSettingsTest : public QObject
{
    Q_OBJECT

private:
    QProcess service;
    QString serviceUrl;
    QTemporaryDir profiles;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(profiles.isValid());
        serviceUrl = startLocalService(service);
        QVERIFY(!serviceUrl.isEmpty());
    }

    void cleanupTestCase()
    {
        service.kill();
        service.waitForFinished(5000);
    }

    void portTestSucceedsOnLoopback()
    {
        // The time in milliseconds makes the address differ from one run to the next, so the
        // sign-up does not meet an existing account.
        const QString email = QStringLiteral("ports.%1@example.org").arg(QDateTime::currentMSecsSinceEpoch());
        HeadlessProcess client(profiles.filePath(QStringLiteral("ports")), serviceUrl);
        client.command(QStringLiteral("signup Port %1 secret").arg(email));
        client.command(QStringLiteral("signin %1 secret").arg(email));
        client.command(QStringLiteral("test-ports"));
        // A failed port test or an error line also ends the wait, so a failure shows at once
        // instead of after 90 seconds; the check below then accepts only the success.
        QTRY_VERIFY_WITH_TIMEOUT(client.has(QStringLiteral("test-ports true"))
                || client.has(QStringLiteral("test-ports false"))
                || !client.lines(QStringLiteral("error")).isEmpty(),
            90000);
        QVERIFY(client.has(QStringLiteral("test-ports true")));
    }

    void listsAndDeletesRecordings()
    {
        const QString profile = profiles.filePath(QStringLiteral("takes"));
        HeadlessProcess client(profile, serviceUrl);
        client.command(QStringLiteral("recordings"));
        QTRY_VERIFY_WITH_TIMEOUT(client.has(QStringLiteral("recordings 0")), 60000);
        const QString folder = profile + QStringLiteral("/Documents/Tarvane/Recordings");
        // The folder must exist by the time the client reports an empty list; the test writes into
        // it without making it.
        QVERIFY(QFileInfo(folder).isDir());
        const QString name = QStringLiteral("Session 12-17-2026 at 10-00-00.wav");
        QVERIFY(RecordingFolderDouble::writeSine(QDir(folder).filePath(name), 4800, 2, 440));
        QVERIFY(
            RecordingFolderDouble::writeSine(QDir(folder).filePath(QStringLiteral("kept.wav")), 480, 1, 440));
        // The listing follows the folder through its watcher.
        QTRY_VERIFY_WITH_TIMEOUT(
            (client.command(QStringLiteral("recordings")), client.has(QStringLiteral("recordings 2"))),
            30000);
        // Size in bytes: 4800 frames of 2 channels at 2 bytes are 19200, and the 44-byte WAV
        // header makes 19244.
        QVERIFY(client.has(QStringLiteral("listed-recording 19244 ") + name));
        client.command(QStringLiteral("delete-recording ") + name);
        QTRY_VERIFY_WITH_TIMEOUT(client.has(QStringLiteral("deleted-recording ") + name), 30000);
        // Only the named file may go; the other recording has to survive.
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(name)));
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("kept.wav"))));
        client.command(QStringLiteral("delete-recording missing.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(
            client.has(QStringLiteral("error cannot delete the recording missing.wav")), 30000);
    }
};

QTEST_GUILESS_MAIN(HeadlessSettingsTest)
#include "HeadlessSettingsTest.moc"
