/*
 * Shows a folder through the replacement function when one is set, otherwise through Qt's desktop
 * services.
 */
#include "platform/FileExplorer.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace {
// The function-local static is built on first use, so a call made during another file's static
// initialization finds it ready.
platform::FolderShower& replacement()
{
    static platform::FolderShower shower;
    return shower;
}
} // namespace

namespace platform {

bool showFolder(const QString& folder)
{
    if (const FolderShower& shower = replacement())
        return shower(folder);
    // Desktop services need the GUI application's platform integration.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void setFolderShower(FolderShower shower)
{
    replacement() = std::move(shower);
}

} // namespace platform
