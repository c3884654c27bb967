/*
 * Keeps the console text in memory and tells listeners about it from a timer rather than on each
 * line. Lines arrive through setConsole directly, or through the throttle, whose sink is
 * setConsole again. Two locks are in play: a global one for the current logger and one per logger
 * for its text.
 */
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
    , throttle([this](const QString& line) { setConsole(line); })
{
    {
        QMutexLocker lock(&currentLoggerMutex);
        // The newest logger becomes the current one, even if another still exists.
        currentLogger = this;
    }
    // Ticks arrive in the thread that built the logger, so that thread needs a running event loop
    // for consoleChanged to be emitted.
    startTimer(flushIntervalMs, Qt::CoarseTimer);
}

Logger::~Logger()
{
    QMutexLocker lock(&currentLoggerMutex);
    // A newer logger may have taken over; its registration must survive the end of an older one.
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

QString Logger::consoleSince(qint64 position, qint64* end) const
{
    QMutexLocker lock(&mutex);
    *end = appended;
    // Position of the first character still held. With 100 appended and 40 held, start is 60:
    // position 75 returns the last 25 characters, 60 or less returns all 40, and 100 or more
    // returns nothing.
    const qint64 start = appended - text.size();
    return position <= start ? text : text.mid(int(qMin(position, appended) - start));
}

void Logger::setConsole(const QString& line)
{
    QMutexLocker lock(&mutex);
    text += line;
    text += QLatin1Char('\n');
    // Not reduced by the trimming below, so positions handed out by consoleSince stay valid.
    appended += line.size() + 1;
    consoleDirty = true;
    if (text.size() > maxConsoleLength) {
        // Down to three quarters, from the start of a line (a single longer
        // line keeps its end).
        const int cut = text.size() - maxConsoleLength * 3 / 4;
        // Searching from cut - 1 keeps a line that starts exactly at cut whole.
        const int lineEnd = text.indexOf(QLatin1Char('\n'), cut - 1);
        text.remove(0, lineEnd >= 0 && lineEnd + 1 < text.size() ? lineEnd + 1 : cut);
    }
}

void Logger::setConsoleRepeating(const QString& key, const QString& line)
{
    throttle.report(key, line);
}

void Logger::timerEvent(QTimerEvent*)
{
    // Must run before the lock is taken: flush() may call setConsole, which locks the same
    // non-recursive mutex. Lines it writes are announced in this same tick.
    throttle.flush();
    {
        QMutexLocker lock(&mutex);
        if (!consoleDirty)
            return;
        consoleDirty = false;
    }
    // Emitted after unlocking because a handler that reads console() takes the mutex; text added
    // meanwhile sets the flag again for the next tick.
    Q_EMIT consoleChanged();
}
