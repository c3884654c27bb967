// Qt Quick Test runner for the QML pages and components: it runs every
// tst_*.qml file of this folder, each in its own QML engine with its own real
// Controller, against one in-process fake service.
//
// What every test file sees (context properties):
// - "controller": a real Controller, made for the file's engine; the service
//   it talks to is the fake one, so signin/signup/profile calls really go out.
// - "fakeService": FakeServiceControl (tests/support): add accounts, replace or
//   delay a route's answer, read what the service received.
// - "browser": BrowserDouble: every http(s) URL the pages open lands in
//   browser.opened instead of a real browser.
// - "qmlWarnings": QmlWarnings: every QML warning of the run is collected.
// - "recordings": RecordingFolderDouble: writes recordings and folders into the
//   recordings folder that controller.fileManager lists.
//
// To add a page test: create tests/qml/tst_<page>.qml with an `Item { id: window;
// width: 1024; height: 720 }` root (pages and their dialogs use `window` as the
// main view's root) holding one `TarvaneTestCase { name: "<Page>" ... }` from this
// folder. Create the page with createTemporaryObject(component, window), act
// like a user (mouseClick on the real item, keyClick), and assert on the
// controller's state or on fakeService.count()/bodies(). Helpers of
// TarvaneTestCase: signIn(), signOut(), findByName(), expectWarning(). Any QML
// warning fails the test in TarvaneTestCase.cleanup(): a test that defines its
// own cleanup() must call verifyNoWarnings() at its end. Warnings that no test
// took (while loading, say) fail the whole program. A new tst_*.qml needs no
// rebuild (the runner reads this folder), but the pages under resources/ are
// compiled in: rebuild qml_PagesTest after changing them. Run one file with
//   ctest -R qml_PagesTest   or   tests/qml_PagesTest -input <tst file>
// under Xvfb (see scripts/test for the environment).

#include "app/Controller.h"
#include "support/FakeServiceControl.h"
#include "support/NoGatewayDiscovery.h"
#include "support/QmlWarnings.h"
#include "support/RecordingFolderDouble.h"
#include "support/fakeservice/FakeService.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <cstdio>
#include <memory>

class PagesTestSetup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationVersion(Controller::version());
        service = std::make_unique<FakeService>();
        if (!service->listen())
            qFatal("PagesTest: the fake service cannot listen");
        // Before the first Controller: the service endpoints are fixed at first use.
        qputenv("TARVANE_SERVICE_URL", service->url().toUtf8());
        control = std::make_unique<FakeServiceControl>(service.get());
        browser = std::make_unique<BrowserDouble>();
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        QmlWarnings* warnings = QmlWarnings::instance();
        warnings->watch(engine);
        control->reset();
        browser->clear();
        // Goes with the engine, so every test file starts signed out and fresh.
        auto* controller = new Controller(engine);
        // A page that starts a session or the port test searches for no router.
        NoGatewayDiscovery().install(*controller);
        QQmlContext* context = engine->rootContext();
        context->setContextProperty(QStringLiteral("controller"), controller);
        context->setContextProperty(QStringLiteral("fakeService"), control.get());
        context->setContextProperty(QStringLiteral("browser"), browser.get());
        context->setContextProperty(QStringLiteral("qmlWarnings"), warnings);
        context->setContextProperty(QStringLiteral("recordings"), new RecordingFolderDouble(engine));
    }

    void cleanupTestCase()
    {
        browser.reset();
        control.reset();
        service.reset();
    }

private:
    std::unique_ptr<FakeService> service;
    std::unique_ptr<FakeServiceControl> control;
    std::unique_ptr<BrowserDouble> browser;
};

int main(int argc, char** argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    // Frames are made on this thread. Qt Quick Test's waitForRendering() counts
    // frameSwapped with a QSignalSpy; with a render thread the spy's list is
    // grown there while this thread frees it (a double free under the address
    // sanitizer). The window-driving tests keep the render thread.
    qputenv("QSG_RENDER_LOOP", "basic");
    PagesTestSetup setup;
    int result = quick_test_main_with_setup(argc, argv, "PagesTest", QUICK_TEST_SOURCE_DIR, &setup);
    const QStringList left = QmlWarnings::instance()->take();
    if (!left.isEmpty()) {
        std::fprintf(stderr, "FAIL: QML warnings outside any test:\n%s\n", qPrintable(left.join('\n')));
        if (result == 0)
            result = 1;
    }
    return result;
}

#include "PagesTest.moc"
