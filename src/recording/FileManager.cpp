/*
 * Owns the one provider that lists the recordings folder, and gives out folder paths, creating the
 * folders when needed. The constructor makes the recordings folder and then the provider rooted in
 * it; setProvider and openContainingFolder serve the interface, and folder failures go to the log.
 */
#include "recording/FileManager.h"

#include "app/Logger.h"
#include "platform/FileExplorer.h"
#include "recording/FileProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString recordingsName = QStringLiteral("Recordings");

void log(const QString& line)
{
    Logger::instance()->setConsole(QStringLiteral("FileManager - ") + line);
}
} // namespace

FileManager::FileManager(QObject* parent)
    : QObject(parent)
{
    // folderPath runs first and creates the folder: FileProvider resolves its root once, when
    // built, and lists nothing if the folder is missing then.
    auto* recordings = new FileProvider(this, folderPath(recordingsName));
    recordings->setName(recordingsName);
    providerList.append(recordings);
    Q_EMIT providersChanged();
    currentProvider = recordings;
    Q_EMIT providerChanged();
}

QString FileManager::folderPath(const QString& name)
{
    QString documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0);
    if (documents.isEmpty())
        documents = QDir::homePath();
    const QString path
        = QStringLiteral("%1/%2/%3").arg(documents, QCoreApplication::organizationName(), name);
    // The path is returned even when this fails, so having it is no proof that the folder exists.
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        log(QStringLiteral("cannot create the folder %1").arg(path));
    return path;
}

QQmlListProperty<FileProvider> FileManager::providersProperty()
{
    return QQmlListProperty<FileProvider>(this, &providerList);
}

void FileManager::setProvider(FileProvider* provider)
{
    if (provider && provider == currentProvider)
        provider->reset();
    currentProvider = provider;
    Q_EMIT providerChanged();
}

bool FileManager::openContainingFolder()
{
    QString documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0);
    if (documents.isEmpty())
        documents = QDir::homePath();
    // Built here because folderPath would create a missing folder, which has to be reported
    // instead.
    const QString path
        = QStringLiteral("%1/%2/%3").arg(documents, QCoreApplication::organizationName(), recordingsName);
    if (!QFileInfo(path).isDir()) {
        log(QStringLiteral("the folder %1 does not exist").arg(path));
        return false;
    }
    if (!platform::showFolder(path)) {
        log(QStringLiteral("nothing could show the folder %1").arg(path));
        return false;
    }
    return true;
}
