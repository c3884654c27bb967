#pragma once

#include <QEventLoop>
#include <QPoint>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>
#include <QTimer>

// What the tests that drive a real window do as a person would: click an
// item's centre, type, and save what the window shows. Header only.
namespace WindowDriver {

inline QPoint centreOf(QQuickItem* target)
{
    return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
}

// Clicks the item's centre; false when there is no item.
inline bool click(QQuickWindow* window, QQuickItem* target)
{
    if (!target)
        return false;
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(target));
    return true;
}

inline void type(QQuickWindow* window, const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// Asks for a frame and waits until it is on screen. frameSwapped comes from the
// render thread: a QSignalSpy would append to its list there while this thread
// reads and frees it, so the signal is taken through a queued connection and
// only this thread sees it.
inline bool waitForFrame(QQuickWindow* window, int timeoutMs = 5000)
{
    QEventLoop loop;
    bool swapped = false;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &loop,
        [&] {
            swapped = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    window->update();
    loop.exec();
    return swapped;
}

// Saves the window as folder/name.png, two frames after the last change, so
// that what is grabbed is what a person sees.
inline bool screenshot(QQuickWindow* window, const QString& folder, const QString& name)
{
    for (int i = 0; i < 2; ++i) {
        if (!waitForFrame(window))
            return false;
    }
    return window->grabWindow().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The first visual item of that name under root, depth first: the rows of a
// list are no QObject children of it, so findChild misses them.
inline QQuickItem* descendant(QQuickItem* root, const QString& name)
{
    if (!root)
        return nullptr;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem* found = descendant(child, name))
            return found;
    }
    return nullptr;
}

} // namespace WindowDriver
