#pragma once

#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>
#include <QStringList>

class FileManagerEntry;

// A watched listing of one folder, never above its root folder: the recordings
// ("wav" and "aif" regular files, the suffix compared exactly) and the
// sub-folders, sorted by name ignoring case; links are not listed. The listing follows every change the
// watcher reports in the folder shown.
class FileProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QQmlListProperty<FileManagerEntry> entries READ entriesProperty NOTIFY entriesChanged)
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY currentPathChanged)

public:
    explicit FileProvider(QObject* parent = nullptr, const QString& rootPath = QString());

    QString name() const { return providerName; }
    void setName(const QString& name);
    QQmlListProperty<FileManagerEntry> entriesProperty();
    QList<FileManagerEntry*> entries() const { return entryList; }
    QString currentPath() const { return current; }
    QString root() const { return rootPath; }

    // Shows the folder at path, relative to the one shown (or absolute), when
    // it is the root or lies below it once links and ".." are resolved. False
    // when refused; a path that is no folder only announces the listing again.
    Q_INVOKABLE bool open(const QString& path);
    Q_INVOKABLE bool open() { return open(QString()); }
    // Back to the root folder.
    virtual void reset();

public Q_SLOTS:
    // Lists the folder shown again: the entries, and with them the sizes
    // their rows show, follow the files (the watcher tells only of files
    // created, removed or renamed, not of files that grew).
    void refresh();
    // Deletes a regular "wav" or "aif" file inside the root; anything else is
    // refused and left as it is. False when nothing was deleted.
    bool removeFile(const QString& filePath);

Q_SIGNALS:
    void nameChanged();
    void entriesChanged();
    void currentPathChanged();

private Q_SLOTS:
    void directoryChanged(const QString& path);

private:
    bool insideRoot(const QString& canonicalPath) const;

    QList<FileManagerEntry*> entryList;
    QString providerName;
    QString current;
    QString rootPath;
    QString canonicalRoot;
    QString watchedPath;
    const QStringList suffixes{QStringLiteral("wav"), QStringLiteral("aif")};
    QFileSystemWatcher watcher;
};
