/*
 * Starts the main window as the program does and checks what the user would notice: title, flags,
 * fullscreen, tray menu, and whether closing the window ends the program. Most cases build a
 * Controller and a QQuickView, join them with setView and then call setUpMainView, in that order.
 * Settings, window flags and the quit-on-last-window switch are process-wide or stored, so a case
 * can affect a later one; init clears only the settings. Quitting is observed by running real
 * event loops and comparing their exit codes.
 */
#include "app/Startup.h"

#include "app/Controller.h"
#include "app/Logger.h"
#include "app/SettingsManager.h"

#include <QMenu>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {
// Sees whether the application was asked to quit.
class QuitWatcher : public QObject
{
public:
    bool seen = false;

protected:
    // Returning false passes the event on, so watching a quit does not prevent it.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Quit)
            seen = true;
        return false;
    }
};

// Closes the window inside the application's event loop; the result is 0 when
// closing quit the application and 42 when it kept running. What closing posts
// is delivered before the decision, so the result does not depend on timing,
// and nothing of it stays pending for a later event loop.
int closeWindowInEventLoop(QWindow& window)
{
    QuitWatcher watcher;
    // A filter on the application object sees the events of all objects in the main thread, so the
    // Quit event is caught whoever receives it.
    qApp->installEventFilter(&watcher);
    QTimer closer;
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, &window, [&window, &watcher] {
        window.close();
        QCoreApplication::sendPostedEvents();
        // Calling exit after a quit was seen is avoided, so the quit alone decides the result of
        // 0.
        if (!watcher.seen)
            QCoreApplication::exit(42);
    });
    // A zero timer fires only once the loop runs. Closing the window before exec would be too
    // early, as ending a loop that has not started has no effect on it.
    closer.start(0);
    const int result = QCoreApplication::exec();
    qApp->removeEventFilter(&watcher);
    return result;
}
} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // These names select the settings store, so they must be set before init clears it.
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationVersion(Controller::version());
    }

    void init() { QSettings().clear(); }

    void versionIsFixed() { QCOMPARE(Controller::version(), QStringLiteral("3.9.0")); }

    void windowIsTitledSizedAndShown()
    {
        Controller controller;
        QQuickView view;
        // Made before setView and setUpMainView, so the single signal is counted whichever of the
        // two sends it.
        QSignalSpy ready(&controller, &Controller::editorAvailable);
        controller.setView(&view);
        setUpMainView(view, controller);

        QCOMPARE(view.title(), QStringLiteral("Tarvane 3.9.0"));
        QCOMPARE(view.minimumSize(), QSize(960, 640));
        QVERIFY(view.isVisible());
        // Ready right after the call, with no event loop in between, means that the QML was loaded
        // synchronously and without errors.
        QCOMPARE(view.status(), QQuickView::Ready);
        QVERIFY(view.rootObject());
        QCOMPARE(view.resizeMode(), QQuickView::SizeRootObjectToView);
        QCOMPARE(ready.count(), 1);
    }

    void controllerPropertiesSeenFromQml()
    {
        Controller controller;
        QQuickView view;
        controller.setView(&view);
        setUpMainView(view, controller);
        QQmlEngine* engine = view.engine();
        QQmlComponent component(engine);
        // The snippet is created in the view's root context, so the name "controller" resolves
        // only if the setup put it there.
        component.setData(
            "import QtQuick 2.12\nQtObject { property var flags: [controller.plugin, "
            "controller.development, controller.accessibilityEnabled, controller.isFullscreen] }",
            QUrl());
        // create returns null on an error. The probe has no parent and is owned here; being
        // declared last, it is destroyed before the engine and the view that it depends on.
        std::unique_ptr<QObject> probe(component.create(view.rootContext()));
        QVERIFY2(probe, qPrintable(component.errorString()));
        QCOMPARE(probe->property("flags").toList(), (QVariantList{false, false, false, false}));
    }

    void alwaysOnTopChangesOnlyTheStaysOnTopFlag()
    {
        Controller controller;
        QQuickView view;
        controller.setView(&view);
        setUpMainView(view, controller);
        SettingsManager* settings = controller.settingsManager();

        settings->setAlwaysOnTop(true);
        // No event loop runs in between: changing the setting must reach the window within the
        // setter call.
        QCOMPARE(uint(view.flags()), uint(windowFlagsOnTop));
        settings->setAlwaysOnTop(false);
        QCOMPARE(uint(view.flags()), uint(windowFlagsNormal));
        // The exclusive or keeps just the bits in which the two sets differ, which must be this
        // one hint.
        QCOMPARE(uint(windowFlagsOnTop) ^ uint(windowFlagsNormal), uint(Qt::WindowStaysOnTopHint));
    }

    void storedAlwaysOnTopIsAppliedAtStart()
    {
        // Stored before the controller exists, so the flag can only come from reading the setting
        // at start and not from a change signal.
        QSettings().setValue(QStringLiteral("settingsManager/alwaysOnTop"), true);
        Controller controller;
        QQuickView view;
        controller.setView(&view);
        setUpMainView(view, controller);
        QCOMPARE(uint(view.flags()), uint(windowFlagsOnTop));
    }

    void closingQuitsUnlessATrayKeepsTheClient_data()
    {
        QTest::addColumn<bool>("runInBackground");
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("quits");
        QTest::newRow("in the background, with a tray") << true << true << false;
        QTest::newRow("in the background, without a tray") << true << false << true;
        QTest::newRow("not in the background, with a tray") << false << true << true;
        QTest::newRow("not in the background, without a tray") << false << false << true;
    }

    // The window hides into the tray only where there is one to bring it back.
    void closingQuitsUnlessATrayKeepsTheClient()
    {
        QFETCH(bool, runInBackground);
        QFETCH(bool, trayAvailable);
        QFETCH(bool, quits);
        // This sets an application-wide switch, which each row overwrites for itself.
        applyQuitOnLastWindowClosed(runInBackground, trayAvailable);
        QCOMPARE(QGuiApplication::quitOnLastWindowClosed(), quits);
    }

    // Closing the last window quits the running event loop unless the client
    // may run in the background and a tray can bring it back. The test
    // display has no tray: closing quits whatever the setting.
    void runInBackgroundDecidesWhetherClosingQuits()
    {
        // The results below hold only without a tray, so on a desktop that has one the case stops
        // here.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        Controller controller;
        QQuickView view;
        controller.setView(&view);
        setUpMainView(view, controller);
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The setting would allow running in the background, so the missing tray alone explains
        // why the switch below is true.
        QVERIFY(controller.settingsManager()->runInBackground());
        QCOMPARE(QGuiApplication::quitOnLastWindowClosed(), true);
        QVERIFY(Logger::instance()->console().contains(
            QStringLiteral("Startup - No system tray: closing the window quits the client")));
        QCOMPARE(closeWindowInEventLoop(view), 0);
        // Nothing of it is left to end the next event loop early.
        QEventLoop next;
        // A leftover quit would end this loop early with code 0. Reaching the timer gives 7.
        QTimer::singleShot(700, &next, [&next] { next.exit(7); });
        QCOMPARE(next.exec(), 7);

        // The setting still decides where a tray would keep the client.
        applyQuitOnLastWindowClosed(true, true);
        // Closing only hid the window, so the same one can be shown again. With the switch forced
        // off above, closing it leaves the loop running and gives 42.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(closeWindowInEventLoop(view), 42);

        // Each change works out the switch again from the real tray state. The call above had left
        // it false, so the first check fails if the change is not applied.
        controller.settingsManager()->setRunInBackground(false);
        QCOMPARE(QGuiApplication::quitOnLastWindowClosed(), true);
        controller.settingsManager()->setRunInBackground(true);
        QCOMPARE(QGuiApplication::quitOnLastWindowClosed(), true);
    }

    void fullscreenSlotsAlwaysAnnounce()
    {
        Controller controller;
        QSignalSpy spy(&controller, &Controller::isFullscreenChanged);
        controller.enterFullscreen(); // no view yet: nothing happens
        QCOMPARE(spy.count(), 0);

        QQuickView view;
        controller.setView(&view);
        controller.exitFullscreen();
        // Leaving fullscreen while not in it is announced as well.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(controller.isFullscreen(), false);
        controller.enterFullscreen();
        controller.enterFullscreen();
        // One signal from before plus two more, although the second call changed nothing.
        QCOMPARE(spy.count(), 3);
        QCOMPARE(controller.isFullscreen(), true);
        QVERIFY(view.windowStates() & Qt::WindowFullScreen);
        controller.exitFullscreen();
        QCOMPARE(controller.isFullscreen(), false);
        QVERIFY(!(view.windowStates() & Qt::WindowFullScreen));
    }

    void trayMenuOpensAndQuits()
    {
        QQuickView view;
        QSystemTrayIcon* tray = createTrayIcon(view);
        QVERIFY(tray->isVisible());
        QCOMPARE(tray->toolTip(), QString());
        const QList<QAction*> actions = tray->contextMenu()->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("&Open"));
        QCOMPARE(actions.at(1)->text(), QStringLiteral("&Quit"));

        actions.at(0)->trigger();
        QVERIFY(view.isVisible());

        // "&Quit" ends the running event loop with code 0.
        QEventLoop loop;
        // Triggered from inside the loop, for a quit issued before exec would be lost.
        QTimer::singleShot(0, actions.at(1), &QAction::trigger);
        // A limit of five seconds: if the action does not quit, the loop ends with 99 and the
        // comparison fails instead of hanging.
        QTimer::singleShot(5000, &loop, [&loop] { loop.exit(99); });
        QCOMPARE(loop.exec(), 0);
        tray->hide();
    }
};

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
