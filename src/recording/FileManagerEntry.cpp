#include "recording/FileManagerEntry.h"

#include <QFile>
#include <algorithm>
#include <limits>

FileManagerEntry::FileManagerEntry(QObject* parent)
    : QObject(parent)
{
}

void FileManagerEntry::setName(const QString& name)
{
    entryName = name;
    Q_EMIT nameChanged();
}

void FileManagerEntry::setPath(const QString& path)
{
    entryPath = path;
    Q_EMIT pathChanged();
}

QByteArray FileManagerEntry::data() const
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

int FileManagerEntry::size() const
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(std::min<qint64>(file.size(), std::numeric_limits<int>::max()));
}
