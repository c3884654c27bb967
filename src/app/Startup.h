#pragma once

#include <QString>

class Controller;
class QQuickView;
class QSystemTrayIcon;

// Window flags of the main view with and without "always on top".
constexpr unsigned int windowFlagsNormal = 0x0800F001;
constexpr unsigned int windowFlagsOnTop = 0x0804F001;

// The whole life of the client process: start, hand over to a running
// instance, or run the event loop and shut down in order.
int runClient(int argc, char* argv[]);

// Closing the last window quits only while the client must not run in the
// background, or where no system tray would bring the window back.
void applyQuitOnLastWindowClosed(bool runInBackground);
void applyQuitOnLastWindowClosed(bool runInBackground, bool trayAvailable);

// Sets the main view's window flags with or without the stays-on-top hint.
void applyAlwaysOnTop(bool alwaysOnTop);

// Writes text to the standard output.
void printConsoleMessage(const wchar_t* text);

// The steps of start-up that need the controller: publishes it to QML, loads the
// root item, titles, sizes and shows the window, then follows the window settings.
void setUpMainView(QQuickView& view, Controller& controller);

// The tray icon with its "&Open" and "&Quit" menu.
QSystemTrayIcon* createTrayIcon(QQuickView& view);

// The steps of shutdown before the controller goes: the pages are released
// first, so that none of their bindings reads a manager being freed.
void tearDownMainView(QQuickView& view);
