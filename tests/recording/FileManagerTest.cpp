/*
 * Checks a folder listing, its file entries and the manager above them against real files, links
 * and FIFOs. The tree in the temporary directory is rebuilt before each test, so a test starts
 * from a.wav and sub/x.wav in the root and o.wav in a folder beside it. Most tests add what they
 * need, build a FileProvider on the root, then compare its listing, current path, signals and
 * return values. The last two tests turn to FileManager and the real documents location instead.
 * Changes seen by the watcher arrive through the event loop, so those checks retry, while direct
 * calls are checked at once.
 */
#include "recording/FileManager.h"

#include "platform/FileExplorer.h"
#include "recording/AudioFile.h"
#include "recording/FileManagerEntry.h"
#include "recording/FileProvider.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

namespace {

// True only if the file opened and took the whole content. An existing file is replaced, a missing
// parent folder makes it fail, and the file is closed on return, so the caller can read it at
// once. The four default bytes are what the size checks below count on.
bool touch(const QString& path, const QByteArray& content = QByteArrayLiteral("RIFF"))
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The listing as names, folders marked with a trailing '/'.
QStringList listing(const FileProvider& provider)
{
    // Keeps the provider's order, so comparing the result checks the sorting as well.
    QStringList names;
    for (const FileManagerEntry* entry : provider.entries())
        names.append(entry->name() + (entry->isFolder() ? QStringLiteral("/") : QString()));
    return names;
}

} // namespace

// The recordings folder: what its listing shows, how it follows the folder,
// and that neither browsing nor deleting ever leaves the root.
class FileManagerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir scratch;
    QString root; // the provider's root, with sub/ inside
    QString outside; // next to the root, with o.wav inside

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setOrganizationName(QStringLiteral("Tarvane")); }

    // Runs before each test function and again before each data row, so no row sees what another
    // one left.
    void init()
    {
        QVERIFY(scratch.isValid());
        root = scratch.filePath(QStringLiteral("root"));
        outside = scratch.filePath(QStringLiteral("outside"));
        // Removing a folder that doesn't exist counts as success, which lets the first run pass.
        // Links in the root are deleted themselves and not followed, so outside is cleared by its
        // own call.
        QVERIFY(QDir(root).removeRecursively() && QDir(outside).removeRecursively());
        QVERIFY(QDir().mkpath(root + "/sub") && QDir().mkpath(outside));
        QVERIFY(touch(root + "/a.wav") && touch(root + "/sub/x.wav") && touch(outside + "/o.wav"));
    }

    // Runs after a failed test too. The function set in openContainingFolderShowsIt() refers to a
    // local list of that test, so it must not stay installed.
    void cleanup() { platform::setFolderShower(nullptr); }

    void listing_data()
    {
        // A trailing '/' makes a folder, "name -> target" a link to target
        // (relative to the scratch folder), "name|" a FIFO.
        QTest::addColumn<QStringList>("created");
        QTest::addColumn<QStringList>("expected");
        // a.wav and sub/ come from init(). Of the new files only b.aif stays: c.WAV differs in
        // case, d.aiff and e.mp4 have other suffixes, f.wav.txt ends in txt, and the file called
        // wav has no suffix.
        QTest::newRow("suffixes compared exactly") << QStringList{"b.aif", "c.WAV", "d.aiff", "e.mp4",
            "f.wav.txt", "wav"} << QStringList{"a.wav", "b.aif", "sub/"};
        QTest::newRow("folders whatever their name") << QStringList{
            "z.mp4/", "Recordings 2/"} << QStringList{"a.wav", "Recordings 2/", "sub/", "z.mp4/"};
        // Names are ordered as text and not as dates, so 10-01-2026 stands before 12-15-2025. By
        // character code B.aif would come before a.wav; ignoring case puts a.wav first.
        QTest::newRow("sorted ignoring case")
            << QStringList{"12-15-2025 at 09-00-00 - Solo.wav", "10-01-2026 at 09-00-00 - Solo.wav", "B.aif",
                   "C.wav"}
            << QStringList{"10-01-2026 at 09-00-00 - Solo.wav", "12-15-2025 at 09-00-00 - Solo.wav", "a.wav",
                   "B.aif", "C.wav", "sub/"};
        // in.wav leads to a listed recording inside the root and is still left out, so being a
        // link is enough, whatever the target. The last target doesn't exist at all.
        QTest::newRow("no links, wherever they lead") << QStringList{"l.wav -> outside/o.wav",
            "in.wav -> root/a.wav", "folder -> outside", "dangling.wav -> none.wav"}
                                                      << QStringList{"a.wav", "sub/"};
        QTest::newRow("only regular files") << QStringList{"p.wav|"} << QStringList{"a.wav", "sub/"};
    }

    void listing()
    {
        QFETCH(QStringList, created);
        QFETCH(QStringList, expected);
        for (const QString& name : created) {
            // The marks are told apart by the end of the name or by the arrow; a name with none of
            // them becomes a plain file.
            if (name.endsWith('/'))
                QVERIFY(QDir(root).mkdir(name.chopped(1)));
            else if (name.contains(" -> "))
                QVERIFY(QFile::link(
                    scratch.filePath(name.section(" -> ", 1)), root + '/' + name.section(" -> ", 0, 0)));
            else if (name.endsWith('|'))
                QVERIFY(::mkfifo(QFile::encodeName(root + '/' + name.chopped(1)).constData(), 0600) == 0);
            else
                QVERIFY(touch(root + '/' + name));
        }
        // Built after the files are there, so the first listing must hold them without help from
        // the watcher.
        FileProvider provider(nullptr, root);
        // Inside the class the plain name means this test, so the helper needs the leading colons.
        QCOMPARE(::listing(provider), expected);
        for (const FileManagerEntry* entry : provider.entries()) {
            QCOMPARE(entry->path(), QFileInfo(root + '/' + entry->name()).absoluteFilePath());
            QCOMPARE(entry->isFile(), !entry->isFolder());
            QCOMPARE(entry->parent(), &provider);
        }
    }

    void entryReadsTheFile()
    {
        FileProvider provider(nullptr, root);
        // value(0) gives null on an empty listing, so the check below fails instead of the test
        // crashing. a.wav sorts before sub/ and is therefore the first entry.
        const FileManagerEntry* a = provider.entries().value(0);
        QVERIFY(a);
        QCOMPARE(a->data(), QByteArrayLiteral("RIFF"));
        QCOMPARE(a->size(), 4);
        // An entry also works without a provider, from its path alone; a file that isn't there
        // reads as empty with size 0.
        FileManagerEntry missing;
        missing.setPath(root + "/none.wav");
        QCOMPARE(missing.data(), QByteArray());
        QCOMPARE(missing.size(), 0);
    }

    // A FIFO put where a recording was listed is never waited for: its entry
    // reads as empty, and neither loading nor drawing it opens it for good.
    void aFifoIsNeverWaitedFor()
    {
        const QString path = root + "/p.wav";
        // Nothing ever opens the writing end. An ordinary blocking open for reading would wait for
        // a writer and hang the test here.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        FileManagerEntry entry;
        entry.setPath(path);
        QCOMPARE(entry.size(), 0);
        QCOMPARE(entry.data(), QByteArray());
        AudioFile file;
        file.setSampleRate(48000);
        // Covers one matching message, and the test fails if that message doesn't come. That is
        // why it is set again before the second load.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to open audio file"));
        QVERIFY(!file.load(path));
        QCOMPARE(file.frames(), 0);
        // Set up before the load begins, so the signal can't be missed.
        QSignalSpy loaded(&file, &AudioFile::overviewLoaded);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to open audio file"));
        // True here doesn't mean that the file could be read: the failure comes later, as false in
        // the signal.
        QVERIFY(file.loadOverview(path));
        QVERIFY(loaded.wait(20000));
        QCOMPARE(loaded.first().first().toBool(), false);
        QVERIFY(!file.loading());
    }

    // The size a row shows is the file's as it is now.
    void entrySizeFollowsTheFile()
    {
        FileProvider provider(nullptr, root);
        const FileManagerEntry* a = provider.entries().value(0);
        QVERIFY(a && a->name() == "a.wav");
        QCOMPARE(a->size(), 4);
        // The same entry is asked again without a refresh, so a size remembered from the listing
        // would still say 4.
        QVERIFY(touch(root + "/a.wav", QByteArray(1952812, 'x')));
        QCOMPARE(a->size(), 1952812);
        QSignalSpy changed(&provider, &FileProvider::entriesChanged);
        provider.refresh();
        // The names haven't changed, yet refresh() announces the listing. No event loop runs
        // between the spy and this count, so a notice from the watcher can't add to it.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(::listing(provider), (QStringList{"a.wav", "sub/"}));
        // The entry is fetched again, as the pointer from before refresh() isn't relied on any
        // more.
        QCOMPARE(provider.entries().value(0)->size(), 1952812);
    }

    void watcherFollowsTheFolder()
    {
        FileProvider provider(nullptr, root);
        QCOMPARE(::listing(provider), (QStringList{"a.wav", "sub/"}));
        QVERIFY(touch(root + "/new.wav"));
        // Retries while the event loop runs, which the watcher needs to deliver its notices. Each
        // change is waited for before the next one, so a missed notice can't be hidden by a later
        // one.
        QTRY_COMPARE(::listing(provider), (QStringList{"a.wav", "new.wav", "sub/"}));
        QVERIFY(QFile::rename(root + "/new.wav", root + "/renamed.aif"));
        QTRY_COMPARE(::listing(provider), (QStringList{"a.wav", "renamed.aif", "sub/"}));
        QVERIFY(provider.removeFile(root + "/a.wav"));
        QTRY_COMPARE(::listing(provider), (QStringList{"renamed.aif", "sub/"}));
    }

    void browsesBelowTheRoot()
    {
        // Browsing must not change the working directory of the process, which is compared at the
        // end.
        const QString before = QDir::currentPath();
        FileProvider provider(nullptr, root);
        QSignalSpy pathChanged(&provider, &FileProvider::currentPathChanged);
        QVERIFY(provider.open(QStringLiteral("sub")));
        // The current path has its links resolved, and the temporary directory may itself be
        // reached through one, so the expected path is resolved too.
        QCOMPARE(provider.currentPath(), QFileInfo(root + "/sub").canonicalFilePath());
        QCOMPARE(::listing(provider), QStringList{"x.wav"});
        QCOMPARE(pathChanged.count(), 1);
        // The sub-folder is watched now.
        QVERIFY(touch(root + "/sub/y.wav"));
        QTRY_COMPARE(::listing(provider), (QStringList{"x.wav", "y.wav"}));

        // Not a folder: the listing is announced again, nothing else changes.
        QSignalSpy entriesChanged(&provider, &FileProvider::entriesChanged);
        QVERIFY(provider.open(QStringLiteral("x.wav")));
        QCOMPARE(entriesChanged.count(), 1);
        QCOMPARE(pathChanged.count(), 1);

        // Going up is allowed here because it ends at the root, not above it.
        QVERIFY(provider.open(QStringLiteral("..")));
        QCOMPARE(provider.currentPath(), QFileInfo(root).canonicalFilePath());
        // Goes down again so that reset() has a way back to make.
        QVERIFY(provider.open(QStringLiteral("sub")));
        provider.reset();
        QCOMPARE(provider.currentPath(), QFileInfo(root).canonicalFilePath());
        QCOMPARE(::listing(provider), (QStringList{"a.wav", "sub/"}));
        QCOMPARE(QDir::currentPath(), before);
    }

    void pathEscapesAreRefused_data()
    {
        QTest::addColumn<QString>("from"); // the folder shown first, relative to the root
        QTest::addColumn<QString>("path");
        QTest::newRow("parent of the root") << ""
                                            << "..";
        QTest::newRow("parent's other folder") << ""
                                               << "../outside";
        // From sub, the first step up is the root and the second is the scratch folder.
        QTest::newRow("up from a sub-folder") << "sub"
                                              << "../..";
        // sub/.. is the root again, the next .. leaves it, and the path ends in outside.
        QTest::newRow("through a sub-folder") << ""
                                              << "sub/../../outside";
        // As text, the path of root-evil begins with the path of root, so a bare prefix comparison
        // would let it through.
        QTest::newRow("the root's name as a prefix") << ""
                                                     << "../root-evil";
        // The name lies in the root; only resolving the link shows that it leads out.
        QTest::newRow("link out of the root") << ""
                                              << "link";
        // The test swaps this word for the real path, since a data function runs before init() has
        // set outside.
        QTest::newRow("absolute path elsewhere") << ""
                                                 << "OUTSIDE";
        QTest::newRow("file system root") << ""
                                          << "/";
    }

    void pathEscapesAreRefused()
    {
        QFETCH(QString, from);
        QFETCH(QString, path);
        QVERIFY(QFile::link(outside, root + "/link"));
        // The folder has to exist, or the row would be refused merely because nothing is there.
        QVERIFY(QDir().mkpath(scratch.filePath("root-evil")));
        if (path == "OUTSIDE")
            path = outside;
        const QString before = QDir::currentPath();
        FileProvider provider(nullptr, root);
        QVERIFY(provider.open(from));
        // The state is taken and the spies are set after the first move, so whatever differs below
        // comes from the refused call.
        const QString shown = provider.currentPath();
        const QStringList listed = ::listing(provider);
        QSignalSpy entriesChanged(&provider, &FileProvider::entriesChanged);
        QSignalSpy pathChanged(&provider, &FileProvider::currentPathChanged);

        QVERIFY(!provider.open(path));
        QCOMPARE(provider.currentPath(), shown);
        QCOMPARE(::listing(provider), listed);
        QCOMPARE(entriesChanged.count(), 0);
        QCOMPARE(pathChanged.count(), 0);
        QCOMPARE(QDir::currentPath(), before);
    }

    void removeFileRefusals_data()
    {
        QTest::addColumn<QString>("path"); // relative to the root unless absolute
        QTest::addColumn<QString>("target"); // what must still be there, relative to the scratch folder
        QTest::newRow("absolute path outside") << "OUTSIDE/o.wav"
                                               << "outside/o.wav";
        QTest::newRow("relative path outside") << "../outside/o.wav"
                                               << "outside/o.wav";
        // The link has a recording's suffix and lies in the root, so neither of these can be the
        // reason for refusing it.
        QTest::newRow("link to a recording outside") << "l.wav"
                                                     << "outside/o.wav";
        QTest::newRow("through a linked folder") << "link/o.wav"
                                                 << "outside/o.wav";
        QTest::newRow("not a recording") << "e.mp4"
                                         << "root/e.mp4";
        // Deleting follows the same exact suffix rule as the listing, so a file that isn't shown
        // can't be deleted.
        QTest::newRow("suffix in capitals") << "c.WAV"
                                            << "root/c.WAV";
        QTest::newRow("folder named like one") << "f.wav"
                                               << "root/f.wav";
    }

    void removeFileRefusals()
    {
        QFETCH(QString, path);
        QFETCH(QString, target);
        QVERIFY(QFile::link(outside + "/o.wav", root + "/l.wav"));
        QVERIFY(QFile::link(outside, root + "/link"));
        QVERIFY(touch(root + "/e.mp4") && touch(root + "/c.WAV") && QDir(root).mkdir("f.wav"));
        const QString targetPath = scratch.filePath(target);
        // A refused call must leave the file's mode alone too, not only the file.
        const QFile::Permissions permissions = QFile::permissions(targetPath);
        FileProvider provider(nullptr, root);

        // "OUTSIDE/o.wav" becomes an absolute path; rows without the word are passed on as they
        // are.
        QVERIFY(!provider.removeFile(path.replace("OUTSIDE", outside)));
        QVERIFY(QFileInfo::exists(targetPath));
        QCOMPARE(QFile::permissions(targetPath), permissions);
        QVERIFY(QFileInfo::exists(root + "/a.wav"));
    }

    void removeFileDeletesARecording()
    {
        FileProvider provider(nullptr, root);
        QVERIFY(provider.open(QStringLiteral("sub")));
        QVERIFY(provider.removeFile(QStringLiteral("x.wav"))); // relative to the folder shown
        QVERIFY(!QFileInfo::exists(root + "/sub/x.wav"));
        // An absolute path inside the root is a valid form, as watcherFollowsTheFolder() shows, so
        // the missing file is what makes this fail.
        QVERIFY(!provider.removeFile(root + "/sub/x.wav")); // gone already
    }

    void managerHasTheRecordingsFolder()
    {
        const QString documents
            = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0);
        const QString expected = documents + "/Tarvane/Recordings";
        // Starts without the folder, so that the call of folderPath() below has to create it.
        QDir(expected).removeRecursively();
        QCOMPARE(FileManager::folderPath("Recordings"), expected);
        QVERIFY(QFileInfo(expected).isDir());

        FileManager manager;
        QCOMPARE(manager.providers().size(), 1);
        FileProvider* provider = manager.provider();
        QCOMPARE(manager.providers().first(), provider);
        QCOMPARE(provider->name(), QStringLiteral("Recordings"));
        QCOMPARE(provider->root(), expected);
        // As a child of the manager the provider is deleted with it, so the test must not delete
        // it.
        QCOMPARE(provider->parent(), &manager);

        // Writing the current provider again sends it back to its root.
        QVERIFY(QDir(expected).mkdir("old"));
        QVERIFY(provider->open("old"));
        QSignalSpy providerChanged(&manager, &FileManager::providerChanged);
        // Setting the value it already has is not skipped: it emits the signal and leaves old/ for
        // the root.
        manager.setProvider(provider);
        QCOMPARE(providerChanged.count(), 1);
        QCOMPARE(provider->currentPath(), QFileInfo(expected).canonicalFilePath());
    }

    void openContainingFolderShowsIt()
    {
        QStringList shown;
        platform::setFolderShower([&](const QString& folder) {
            shown.append(folder);
            return true;
        });
        FileManager manager;
        QVERIFY(manager.openContainingFolder());
        QCOMPARE(shown, QStringList{FileManager::folderPath("Recordings")});

        // A folder that has gone is not shown.
        QVERIFY(QDir(FileManager::folderPath("Recordings")).removeRecursively());
        // folderPath() creates a missing folder, so it must not be called between the removal and
        // this check.
        QVERIFY(!manager.openContainingFolder());
        QCOMPARE(shown.size(), 1);
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so the moc output is included after it.
QTEST_MAIN(FileManagerTest)
#include "FileManagerTest.moc"
