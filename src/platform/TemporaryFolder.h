#pragma once

#include <cstddef>

namespace platform {

// The user's private temporary folder, with a trailing '/'. It is created with
// mode 0700 under XDG_RUNTIME_DIR (else the system temporary folder) and is
// used only when it is a real directory owned by this user that nobody else
// can enter. The path is resolved once by prepareTemporaryFolder(); later
// calls of temporaryFolder() only copy it and are async-signal-safe.
//
// Returns the length written to buffer, or 0 when there is no usable folder or
// it does not fit (buffer is then an empty string).
std::size_t temporaryFolder(char* buffer, std::size_t capacity);

// Resolves and creates the folder; safe to call more than once. False when no
// private folder could be made.
bool prepareTemporaryFolder();

} // namespace platform
