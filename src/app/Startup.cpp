/*
 * Runs the client from process start to exit. runClient installs crash reporting, hands over to an
 * instance that is already running or else builds the controller, window and tray icon, runs the
 * event loop and takes things down in a fixed order. setUpMainView applies the stored preferences
 * to the window and connects their signals so that later changes take effect at once. The order of
 * steps matters throughout, because settings, pages and controller depend on one another.
 */
#include "app/Startup.h"

#include "app/Controller.h"
#include "app/CrashReport.h"
#include "app/Logger.h"
#include "app/SettingsManager.h"
#include "platform/DebuggerCheck.h"
#include "platform/SingleApplication.h"

#include <QAction>
#include <QMenu>
#include <QMetaObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QSystemTrayIcon>
#include <cstdio>

namespace {
// Lets applyAlwaysOnTop find the window from a signal that carries only the bool; it turns null
// when the view is destroyed.
QPointer<QQuickView> mainView;
// The tray icon and its menu live until the process ends.
QSystemTrayIcon* trayIcon = nullptr;
QMenu* trayMenu = nullptr;
constexpr int handOverTimeoutMs = 5000;
} // namespace

void applyQuitOnLastWindowClosed(bool runInBackground)
{
    // The tray is queried on each call, so a later change of the setting takes the tray's current
    // state into account.
    applyQuitOnLastWindowClosed(runInBackground, QSystemTrayIcon::isSystemTrayAvailable());
}

// Closing the last window keeps the client running only when both arguments are true; the other
// three combinations quit.
void applyQuitOnLastWindowClosed(bool runInBackground, bool trayAvailable)
{
    // Hidden without a tray, the window could not be brought back and
    // invitations would ring with nothing to answer them.
    QGuiApplication::setQuitOnLastWindowClosed(!(runInBackground && trayAvailable));
}

void applyAlwaysOnTop(bool alwaysOnTop)
{
    if (!mainView)
        return;
    // Replaces the whole set of window flags, so both constants must list every flag the window
    // needs.
    mainView->setFlags(Qt::WindowFlags(int(alwaysOnTop ? windowFlagsOnTop : windowFlagsNormal)));
}

void printConsoleMessage(const wchar_t* text)
{
    const QByteArray utf8 = QString::fromWCharArray(text).toUtf8();
    std::fwrite(utf8.constData(), 1, std::size_t(utf8.size()), stdout);
    // Flushed at once, so the text does not wait in the buffer while the client runs.
    std::fflush(stdout);
}

void setUpMainView(QQuickView& view, Controller& controller)
{
    mainView = &view;
    SettingsManager* settings = controller.settingsManager();

    applyQuitOnLastWindowClosed(settings->runInBackground());
    if (settings->runInBackground() && !QSystemTrayIcon::isSystemTrayAvailable())
        Logger::instance()->setConsole(
            QStringLiteral("Startup - No system tray: closing the window quits the client"));
    QObject::connect(
        settings, &SettingsManager::runInBackgroundChanged, settings,
        [](bool runInBackground) { applyQuitOnLastWindowClosed(runInBackground); }, Qt::DirectConnection);

    // Set before the source, because the page's bindings look up "controller" as soon as it loads.
    view.rootContext()->setContextProperty(QStringLiteral("controller"), &controller);
    view.setSource(QUrl(QStringLiteral("qrc:/qml/plugin.qml")));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setTitle(QStringLiteral("Tarvane %1").arg(QCoreApplication::applicationVersion()));
    QObject::connect(view.engine(), &QQmlEngine::quit, qApp, &QCoreApplication::quit);
    view.setMinimumWidth(960);
    view.setMinimumHeight(640);
    view.show();

    // Called directly, so it has finished before the always-on-top handling below starts.
    QMetaObject::invokeMethod(&controller, "editorReady", Qt::DirectConnection);

    QObject::connect(
        settings, &SettingsManager::alwaysOnTopChanged, settings, &applyAlwaysOnTop, Qt::DirectConnection);
    // The signal reports only later changes, so the stored value has to be applied here.
    if (settings->alwaysOnTop())
        applyAlwaysOnTop(true);
}

QSystemTrayIcon* createTrayIcon(QQuickView& view)
{
    // The view owns both actions, while the menu and the icon have no parent and outlive it.
    auto* quitAction = new QAction(QCoreApplication::translate("main", "&Quit"), &view);
    QObject::connect(quitAction, &QAction::triggered, qApp, &QCoreApplication::quit);
    auto* openAction = new QAction(QCoreApplication::translate("main", "&Open"), &view);
    QObject::connect(openAction, &QAction::triggered, &view, &QWindow::show);

    trayMenu = new QMenu();
    trayMenu->addAction(openAction);
    trayMenu->addAction(quitAction);

    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/icon-tray-win.ico")));
    trayIcon->setContextMenu(trayMenu);
    trayIcon->setVisible(true);
    return trayIcon;
}

void tearDownMainView(QQuickView& view)
{
    // An empty source destroys the root item with every page and dialog.
    view.setSource(QUrl());
}

int runClient(int argc, char* argv[])
{
    if (platform::isDebuggerAttached())
        printConsoleMessage(
            L"Run this application without the debugger attached to enable BugSplat exception "
            L"handling.\n");
    // Installed before Qt starts, so crashes during startup are covered too; an attached debugger
    // only causes the message above and does not skip this.
    installCrashReporter();

    // Qt requires these two attributes before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);

    SingleApplication app(argc, argv);
    QQuickView view;

    // Must come before the Controller: the default-constructed QSettings takes its location from
    // these names.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
    QCoreApplication::setApplicationVersion(Controller::version());

    // Leaves before a Controller or tray icon exists, so the second process only passes its
    // message on, waiting up to 5000 ms.
    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("Wake up"), handOverTimeoutMs);
        return 0;
    }

    auto* controller = new Controller(&app);
    controller->setView(&view);
    setUpMainView(view, *controller);

    app.setActivationWindow(&view, true);
    QSystemTrayIcon* tray = createTrayIcon(view);

    const int result = app.exec();

    // The icon object is never deleted, so it is hidden explicitly.
    tray->hide();
    // Unloaded before the controller is deleted, because the pages hold bindings to it and its
    // managers.
    tearDownMainView(view);
    delete controller;
    return result;
}
