#include "recording/FileProvider.h"

#include "app/Logger.h"
#include "recording/FileManagerEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
void log(const QString& line)
{
    Logger::instance()->setConsole(QStringLiteral("FileProvider - ") + line);
}
} // namespace

FileProvider::FileProvider(QObject* parent, const QString& root)
    : QObject(parent)
    , current(QDir(root).absolutePath())
    , rootPath(current)
    , canonicalRoot(QFileInfo(root).canonicalFilePath())
{
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, &FileProvider::directoryChanged);
    if (root.isEmpty() || canonicalRoot.isEmpty())
        log(QStringLiteral("the folder %1 does not exist: nothing is listed").arg(root));
    open(QString());
}

void FileProvider::setName(const QString& name)
{
    providerName = name;
    Q_EMIT nameChanged();
}

QQmlListProperty<FileManagerEntry> FileProvider::entriesProperty()
{
    return QQmlListProperty<FileManagerEntry>(this, &entryList);
}

bool FileProvider::insideRoot(const QString& canonicalPath) const
{
    return !canonicalRoot.isEmpty() && !canonicalPath.isEmpty()
        && (canonicalPath == canonicalRoot || canonicalPath.startsWith(canonicalRoot + QLatin1Char('/')));
}

// Every path is judged by where it really leads: "..", links and absolute
// paths resolved. The process's working directory is never changed.
bool FileProvider::open(const QString& path)
{
    const QString full = path.isEmpty() ? current : QDir(current).absoluteFilePath(path);
    const QFileInfo info(full);
    const QString canonical = info.canonicalFilePath();
    // A path that leads nowhere is judged by its cleaned text.
    if (!insideRoot(canonical.isEmpty() ? QDir::cleanPath(full) : canonical)) {
        log(QStringLiteral("refused to open %1: outside %2").arg(full, rootPath));
        return false;
    }
    if (!canonical.isEmpty() && info.isDir()) {
        if (!watchedPath.isEmpty())
            watcher.removePath(watchedPath);
        watchedPath = canonical;
        if (!watcher.addPath(watchedPath))
            log(QStringLiteral("cannot watch %1").arg(watchedPath));
        current = canonical;
        directoryChanged(current);
        Q_EMIT currentPathChanged();
    }
    Q_EMIT entriesChanged();
    return true;
}

void FileProvider::reset()
{
    current = rootPath;
    open(QString());
}

void FileProvider::directoryChanged(const QString&)
{
    refresh();
}

// Links are not followed: a link may lead out of the root, and only what lies
// in the folder itself is a recording. Nor is anything that is neither a
// regular file nor a folder (a FIFO, a socket, a device) listed.
void FileProvider::refresh()
{
    for (FileManagerEntry* entry : qAsConst(entryList))
        entry->deleteLater();
    entryList.clear();
    const QFileInfoList items = QDir(current).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& item : items) {
        if (item.isSymLink() || !(item.isFile() || item.isDir()))
            continue;
        if (item.isFile() && !suffixes.contains(item.suffix()))
            continue;
        auto* entry = new FileManagerEntry(this);
        entry->setName(item.fileName());
        entry->setIsFile(item.isFile());
        entry->setIsFolder(item.isDir());
        entry->setPath(item.absoluteFilePath());
        entryList.append(entry);
    }
    Q_EMIT entriesChanged();
}

// Only what the listing could show as a recording: a regular file (not a link)
// named *.wav or *.aif whose folder lies inside the root. Its permissions are
// left alone: a removal that fails leaves the file as it was.
bool FileProvider::removeFile(const QString& filePath)
{
    const QFileInfo info(QDir(current).absoluteFilePath(filePath));
    if (!info.exists() && !info.isSymLink())
        return false;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (info.isSymLink() || !info.isFile() || !suffixes.contains(info.suffix()) || !insideRoot(folder)) {
        log(QStringLiteral("refused to delete %1: not a recording inside %2").arg(info.filePath(), rootPath));
        return false;
    }
    QFile file(info.filePath());
    if (!file.remove()) {
        log(QStringLiteral("cannot delete %1: %2").arg(info.filePath(), file.errorString()));
        return false;
    }
    return true;
}
