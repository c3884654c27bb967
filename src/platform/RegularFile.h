#pragma once

#include <QString>

namespace platform {

// Opens the file at path for reading only when it is a regular file (links are
// followed): a FIFO, a device or a socket is refused without waiting for a
// writer, as opening a FIFO for reading otherwise does. Returns the descriptor
// (close-on-exec, blocking reads), or -1 with errno set (EINVAL for a file
// that is not regular).
int openRegularFile(const QString& path);

} // namespace platform
