#include "app/Logger.h"

#include <QMutexLocker>
#include <QRecursiveMutex>

namespace {
constexpr int flushIntervalMs = 1000;

// Recursive: instance() holds it while the new logger's constructor registers itself.
QRecursiveMutex currentLoggerMutex;
Logger* currentLogger = nullptr;
} // namespace

Logger::Logger(QObject* parent)
    : QObject(parent)
{
    {
        QMutexLocker lock(&currentLoggerMutex);
        currentLogger = this;
    }
    startTimer(flushIntervalMs, Qt::CoarseTimer);
}

Logger::~Logger()
{
    QMutexLocker lock(&currentLoggerMutex);
    if (currentLogger == this)
        currentLogger = nullptr;
}

Logger* Logger::instance()
{
    QMutexLocker lock(&currentLoggerMutex);
    if (!currentLogger)
        new Logger(nullptr); // makes itself current
    return currentLogger;
}

QString Logger::console() const
{
    QMutexLocker lock(&mutex);
    return text;
}

void Logger::setConsole(const QString& line)
{
    QMutexLocker lock(&mutex);
    text += line;
    text += QLatin1Char('\n');
    consoleDirty = true;
}

void Logger::timerEvent(QTimerEvent*)
{
    {
        QMutexLocker lock(&mutex);
        if (!consoleDirty)
            return;
        consoleDirty = false;
    }
    Q_EMIT consoleChanged();
}
