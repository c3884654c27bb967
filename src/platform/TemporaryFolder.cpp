/*
 * Chooses and creates a private folder once, then hands out its path from a static buffer.
 * prepareTemporaryFolder() has to run first; until it succeeds, temporaryFolder() returns 0 and an
 * empty string. The copy step uses no Qt and allocates nothing.
 */
#include "platform/TemporaryFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::size_t pathCapacity = 4096;
char resolvedFolder[pathCapacity] = {};
bool resolved = false;

bool isPrivateDirectory(const QByteArray& path)
{
    struct stat info
    {
    };
    // lstat does not follow links, so a symbolic link in the folder's place is refused.
    if (lstat(path.constData(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    // Bits for group and others are removed if possible: 0755 & 077 is 055, so the mode becomes
    // 0700.
    if ((info.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

QByteArray folderCandidate()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateDirectory(runtime))
        return runtime + "/tarvane";
    return QFile::encodeName(QDir::tempPath()) + "/tarvane-" + QByteArray::number(geteuid());
}

} // namespace

bool prepareTemporaryFolder()
{
    if (resolved)
        return resolvedFolder[0] != '\0';
    // Set before the attempt, so a failure is remembered too and later calls return false without
    // trying again.
    resolved = true;

    const QByteArray folder = folderCandidate();
    if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // The 2 stands for the closing slash and the terminator.
    if (!isPrivateDirectory(folder) || std::size_t(folder.size()) + 2 > pathCapacity)
        return false;
    std::memcpy(resolvedFolder, folder.constData(), std::size_t(folder.size()));
    resolvedFolder[folder.size()] = '/';
    resolvedFolder[folder.size() + 1] = '\0';
    return true;
}

std::size_t temporaryFolder(char* buffer, std::size_t capacity)
{
    if (!buffer || capacity == 0)
        return 0;
    buffer[0] = '\0';
    const std::size_t length = strnlen(resolvedFolder, pathCapacity);
    // "/run/user/1000/tarvane/" has 23 characters and needs a capacity of 24.
    if (length == 0 || length + 1 > capacity)
        return 0;
    std::memcpy(buffer, resolvedFolder, length + 1);
    return length;
}

} // namespace platform
