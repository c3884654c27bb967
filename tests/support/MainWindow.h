#pragma once

#include "app/Controller.h"
#include "app/Startup.h"
#include "support/QmlWarnings.h"

#include <QQuickView>
#include <QSize>
#include <QTest>
#include <memory>

// The client's real main window for a test, as start-up makes it: any QML
// warning of its engine fails the test. Returned shown and active, or null
// when the display did not show or activate it.
inline std::unique_ptr<QQuickView> showMainWindow(
    Controller& controller, const QSize& size = QSize(1200, 780))
{
    auto view = std::make_unique<QQuickView>();
    QmlWarnings::instance()->watch(view->engine());
    controller.setView(view.get());
    view->resize(size);
    setUpMainView(*view, controller);
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    view->requestActivate();
    if (!QTest::qWaitForWindowActive(view.get()))
        return nullptr;
    return view;
}
