#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QtGlobal>

class QQmlEngine;

// Collects every warning of the QML engines it watches and every warning
// message of the process that comes from QML (bindings, type errors, console
// warnings), so that a test can fail on them. Messages still go on to the
// handler that was installed before (Qt Test's, which prints them).
class QmlWarnings : public QObject
{
    Q_OBJECT

public:
    // The one collector; its message handler is installed on first use.
    static QmlWarnings* instance();

    // Also collects what the engine reports through QQmlEngine::warnings.
    void watch(QQmlEngine* engine);

    // The warnings collected since the last take(), forgotten by this call.
    Q_INVOKABLE QStringList take();
    // The next warning that contains text is expected: it is not collected.
    Q_INVOKABLE void expect(const QString& text);
    Q_INVOKABLE int count() const;

private:
    QmlWarnings() = default;
    static void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void add(const QString& message);

    mutable QMutex mutex;
    QStringList collected;
    QStringList expected;
    QStringList swallowed;
    QtMessageHandler previous = nullptr;
};
