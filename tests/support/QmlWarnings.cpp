/*
 * Brings QML warnings from two sources, the process-wide message handler and the warnings signal
 * of each watched engine, together in add(), which decides whether a text is a repeat, expected or
 * to be collected. One mutex guards the three lists, since Qt calls a message handler on whichever
 * thread logs. A test calls expect() before the action that warns and take() after it.
 */
#include "support/QmlWarnings.h"

#include <QMutexLocker>
#include <QQmlEngine>
#include <QQmlError>

namespace {
// Whether a message comes from QML: its category, or a QML or script location
// or a QML class in its text.
bool fromQml(const QMessageLogContext& context, const QString& message)
{
    // The category may be null; it then counts as an empty one and the text decides.
    const QLatin1String category(context.category ? context.category : "");
    if (category == QLatin1String("qml") || category == QLatin1String("js")
        || category.startsWith(QLatin1String("qt.qml")) || category.startsWith(QLatin1String("qt.quick")))
        return true;
    return message.contains(QLatin1String(".qml")) || message.contains(QLatin1String(".js:"))
        || message.contains(QLatin1String("QML")) || message.contains(QLatin1String("QQml"))
        || message.contains(QLatin1String("QQuick"));
}
} // namespace

QmlWarnings* QmlWarnings::instance()
{
    // Installing the handler inside the static's initialiser makes it happen once, even when two
    // threads get here together. The object is not deleted, so the handler keeps a live instance
    // until the process ends.
    static QmlWarnings* warnings = [] {
        auto* created = new QmlWarnings;
        created->previous = qInstallMessageHandler(&QmlWarnings::handleMessage);
        return created;
    }();
    return warnings;
}

void QmlWarnings::watch(QQmlEngine* engine)
{
    connect(engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors)
            add(error.toString());
    });
}

void QmlWarnings::handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QmlWarnings* self = instance();
    if ((type == QtWarningMsg || type == QtCriticalMsg) && fromQml(context, message))
        self->add(message);
    if (self->previous)
        self->previous(type, context, message);
}

void QmlWarnings::add(const QString& message)
{
    QMutexLocker lock(&mutex);
    // One entry absorbs one repeat. With a single expect(), the first arrival of a text uses up
    // the expectation, the second is dropped here and a third is collected.
    if (swallowed.removeOne(message))
        return;
    for (int i = 0; i < expected.size(); ++i) {
        if (message.contains(expected.at(i))) {
            expected.removeAt(i);
            // The engine's signal and its printed message carry the same text.
            swallowed.append(message);
            return;
        }
    }
    // The engine's signal and its printed message carry the same text.
    if (!collected.contains(message))
        collected.append(message);
}

QStringList QmlWarnings::take()
{
    QMutexLocker lock(&mutex);
    QStringList taken;
    taken.swap(collected);
    return taken;
}

void QmlWarnings::expect(const QString& text)
{
    QMutexLocker lock(&mutex);
    expected.append(text);
}

int QmlWarnings::count() const
{
    QMutexLocker lock(&mutex);
    return collected.size();
}
