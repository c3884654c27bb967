/*
 * Exercises the crash reporter twice over: by calling its callback directly, and by letting a real
 * abort reach it in a child process. Both ways are judged by the two text files left in the
 * temporary folder, so every case starts by having them removed. The program has two roles: with
 * TARVANE_CRASH_CHILD set, main installs the reporter and aborts, and otherwise it runs the tests,
 * one of which starts the same executable with that variable set.
 */
#include "app/CrashReport.h"

#include "platform/MiniDmpSender.h"
#include "platform/TemporaryFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>

namespace {
// Gives an empty string when the platform call fails. initTestCase insists on a trailing slash, so
// callers append a bare file name.
QString folder()
{
    char buffer[260];
    return platform::temporaryFolder(buffer, sizeof buffer) ? QString::fromLocal8Bit(buffer) : QString();
}

// The marker keeps a file that cannot be opened apart from an empty one, so a failed comparison
// shows which of the two happened.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

class CrashReportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A crash child re-runs this program: raise the signal inside the reporter.
        QVERIFY(platform::prepareTemporaryFolder());
        QVERIFY(!folder().isEmpty());
        QVERIFY(folder().endsWith(QLatin1Char('/')));
    }

    void init()
    {
        // The results are ignored because the files may not exist. otherCodesWriteNothing relies
        // on this removal: it would otherwise find the files of an earlier case.
        QFile::remove(folder() + "file1.txt");
        QFile::remove(folder() + "file2.txt");
    }

    void folderIsPrivate()
    {
        struct stat info
        {
        };
        // lstat describes a symbolic link itself rather than what it points to, so a link to a
        // directory fails the S_ISDIR check below.
        QCOMPARE(lstat(QFile::encodeName(folder()).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(int(info.st_mode & 0777), 0700);
    }

    void unhandledExceptionWritesBothFiles_data()
    {
        QTest::addColumn<bool>("withRecord");
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QByteArray>("firstLine");
        QTest::newRow("access violation")
            << true << quint32(0xC0000005) << QByteArray("Exception Code = 0xc0000005\n");
        // 11 is 0xb, so this row shows the padding to eight digits.
        QTest::newRow("small code") << true << quint32(11) << QByteArray("Exception Code = 0x0000000b\n");
        QTest::newRow("no record") << false << quint32(0) << QByteArray("Exception Code = 0x00000000\n");
    }

    void unhandledExceptionWritesBothFiles()
    {
        QFETCH(bool, withRecord);
        QFETCH(quint32, code);
        QFETCH(QByteArray, firstLine);

        MiniDmpSender sender("Tarvane", "TarvaneWin", "3.9.0", nullptr, 0x2010);
        // The callback takes no sender; it finds this one through the global pointer and adds the
        // paths of both files to it, which the checks on additionalFile read back.
        crashReporter = &sender;
        MiniDmpSender::CrashRecord record{code};
        QCOMPARE(crashReportCallback(0x50, withRecord ? &record : nullptr, nullptr), false);
        crashReporter = nullptr;

        QCOMPARE(contents(folder() + "file1.txt"), firstLine);
        QCOMPARE(contents(folder() + "file2.txt"),
            QByteArray("Crash reporting is so clutch!  minidump path = \n"));
        QCOMPARE(sender.additionalFileCount(), 2);
        QCOMPARE(QString::fromLocal8Bit(sender.additionalFile(0)), folder() + "file1.txt");
        QCOMPARE(QString::fromLocal8Bit(sender.additionalFile(1)), folder() + "file2.txt");
        // Qt's permission flags use one hexadecimal digit per class of user, with group and other
        // in the two lowest, so the mask is 0x0077 and not the octal 077.
        QCOMPARE(int(QFileInfo(folder() + "file1.txt").permissions() & 0x0077), 0); // no group or other bits
    }

    void earlierContentIsReplaced()
    {
        QFile old(folder() + "file1.txt");
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is far longer than the 28 bytes that replace it: a write that did not
        // truncate would leave 472 of the x's behind.
        old.write(QByteArray(500, 'x'));
        old.close();
        MiniDmpSender::CrashRecord record{1};
        crashReportCallback(0x50, &record, nullptr);
        QCOMPARE(contents(folder() + "file1.txt"), QByteArray("Exception Code = 0x00000001\n"));
    }

    void otherCodesWriteNothing()
    {
        MiniDmpSender::CrashRecord record{5};
        // The values next to 0x50 on both sides, and both ends of the unsigned range.
        for (unsigned int code : {0u, 0x4fu, 0x51u, 0xffffffffu})
            QCOMPARE(crashReportCallback(code, &record, nullptr), false);
        QVERIFY(!QFile::exists(folder() + "file1.txt"));
        QVERIFY(!QFile::exists(folder() + "file2.txt"));
    }

    void plantedLinkIsNotFollowed()
    {
        const QString target = QDir::temp().filePath(QStringLiteral("tarvane-link-target-%1").arg(getpid()));
        QFile::remove(target);
        // The link points at a file that does not exist. Opening file1.txt for writing through the
        // link would create that file, so its absence afterwards shows that the link was not
        // followed.
        QVERIFY(QFile::link(target, folder() + "file1.txt"));
        MiniDmpSender::CrashRecord record{7};
        crashReportCallback(0x50, &record, nullptr);
        QVERIFY(!QFile::exists(target));
        // The first 29 characters are the fixed sentence. The second file is still written
        // although the name of the first was taken by a link.
        QCOMPARE(contents(folder() + "file2.txt").left(29), QByteArray("Crash reporting is so clutch!"));
    }

    // A real fatal signal in a child process runs the callback, then the child
    // still dies of that signal.
    void fatalSignalRunsTheCallback()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARVANE_CRASH_CHILD"), QStringLiteral("1"));
        // Keep the sanitizer's own handlers out of the child's way.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
            env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":handle_abort=0:handle_segv=0"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        // CrashExit means that a signal ended the child: the reporter must not turn the crash into
        // an ordinary exit.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // The signal number takes the place of the exception code: where SIGABRT is 6, the line
        // ends in 0x00000006.
        QCOMPARE(contents(folder() + "file1.txt"),
            QByteArray("Exception Code = 0x") + QByteArray::number(SIGABRT, 16).rightJustified(8, '0')
                + "\n");
    }
};

int main(int argc, char* argv[])
{
    // Tested before anything else, so a child never reaches the test run and cannot start children
    // of its own.
    if (qEnvironmentVariableIsSet("TARVANE_CRASH_CHILD")) {
        installCrashReporter();
        std::abort();
    }
    QCoreApplication app(argc, argv);
    CrashReportTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CrashReportTest.moc"
