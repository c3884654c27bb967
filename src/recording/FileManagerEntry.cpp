#include "recording/FileManagerEntry.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>
#include <unistd.h>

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

// Only a regular file is read: a FIFO put in a recording's place would make
// the read wait for a writer.
QByteArray FileManagerEntry::data() const
{
    const int fd = platform::openRegularFile(entryPath);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return QByteArray();
    }
    return file.readAll();
}

// As it is now, not as it was when listed.
int FileManagerEntry::size() const
{
    const QFileInfo info(entryPath);
    if (!info.isFile() || !info.isReadable())
        return 0;
    return int(std::min<qint64>(info.size(), std::numeric_limits<int>::max()));
}
