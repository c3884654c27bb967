#pragma once

#include <QString>
#include <functional>

namespace platform {

// Shows a folder in the desktop's file manager: the folder's file URL handed to
// the desktop through Qt's desktop services, no shell and no command line.
// False when there is no desktop to ask (no GUI application) or it declined.
bool showFolder(const QString& folder);

// Replaces what showFolder does (tests record the folders); an empty function
// restores the desktop.
using FolderShower = std::function<bool(const QString& folder)>;
void setFolderShower(FolderShower shower);

} // namespace platform
