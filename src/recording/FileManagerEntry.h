#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// One line of a folder listing: a recording or a sub-folder.
class FileManagerEntry : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool isFile READ isFile WRITE setIsFile NOTIFY isFileChanged)
    Q_PROPERTY(bool isFolder READ isFolder WRITE setIsFolder NOTIFY isFolderChanged)
    Q_PROPERTY(QByteArray data READ data NOTIFY dataChanged)

public:
    explicit FileManagerEntry(QObject* parent = nullptr);

    QString name() const { return entryName; }
    void setName(const QString& name);
    QString path() const { return entryPath; }
    void setPath(const QString& path);
    bool isFile() const { return file; }
    void setIsFile(bool value) { file = value; }
    bool isFolder() const { return folder; }
    void setIsFolder(bool value) { folder = value; }

    // The whole file, read at each access; empty when it cannot be read.
    QByteArray data() const;
    // The file's length in bytes; 0 when it cannot be read.
    Q_INVOKABLE int size() const;

Q_SIGNALS:
    void nameChanged();
    void pathChanged();
    void isFileChanged();
    void isFolderChanged();
    void dataChanged();

private:
    QString entryName;
    QString entryPath;
    bool file = false;
    bool folder = false;
};
