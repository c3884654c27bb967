/*
 * Opens the file first and checks its type on the descriptor, so the file checked is the one
 * returned even if the path is replaced meanwhile.
 */
#include "platform/RegularFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int openRegularFile(const QString& path)
{
    // Without O_NONBLOCK the open of a FIFO waits for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int cause = S_ISREG(status.st_mode) ? errno : EINVAL;
        ::close(fd);
        // Set after close(), which may itself change errno.
        errno = cause;
        return -1;
    }
    // O_NONBLOCK was needed only for the open; the caller gets blocking reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace platform
