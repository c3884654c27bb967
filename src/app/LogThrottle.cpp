/*
 * Decides for each reported line whether it is written now, counted for later or merged into a
 * summary. report() and flush() share the entries table under the mutex; each reads the clock
 * before locking and calls the sink after unlocking. An entry starts with the first occurrence of
 * a key, collects repeats, and is erased by a flush() that finds it idle.
 */
#include "app/LogThrottle.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QStringList>
#include <memory>
#include <utility>

namespace {
// Where the keys go while maxKeys are held.
const QString overflowKey = QStringLiteral("\x01overflow");
} // namespace

LogThrottle::LogThrottle(Sink sink, Clock clock, qint64 intervalMs)
    : sink(std::move(sink))
    , clock(clock ? std::move(clock) : [timer = std::make_shared<QElapsedTimer>()] {
        // The shared_ptr lets copies of the std::function use the same timer, which starts at the
        // first reading, so that reading is 0.
        if (!timer->isValid())
            timer->start();
        return timer->elapsed();
    })
    , interval(intervalMs)
{
}

QString LogThrottle::counted(const Entry& entry, qint64 now)
{
    const QString times
        = entry.repeats == 1 ? QStringLiteral("once") : QStringLiteral("%1 times").arg(entry.repeats);
    return QStringLiteral("%1 (%2 in the last %3 ms)").arg(entry.lastLine, times).arg(now - entry.writtenAt);
}

void LogThrottle::report(const QString& key, const QString& line)
{
    const qint64 now = clock();
    QString written;
    {
        QMutexLocker lock(&mutex);
        auto found = entries.find(key);
        // A key already held keeps its own entry even when the table is full; only new keys go to
        // the overflow entry.
        if (found == entries.end() && entries.size() >= maxKeys)
            found = entries.find(overflowKey);
        if (found == entries.end()) {
            // The overflow entry comes on top of the maxKeys others, so the table can hold 257
            // entries.
            entries.insert(entries.size() >= maxKeys ? overflowKey : key, Entry{now, 0, QString()});
            written = line;
        } else if (now - found->writtenAt < interval) {
            ++found->repeats;
            found->lastLine = line;
            return;
        } else if (found->repeats > 0) {
            // This occurrence belongs to the summary too. With an interval of 1000, reports at 0,
            // 200, 700 and 1300 write the line at 0 and "(3 times in the last 1300 ms)" at 1300.
            ++found->repeats;
            found->lastLine = line;
            written = counted(*found, now);
            *found = Entry{now, 0, QString()};
        } else {
            found->writtenAt = now;
            written = line;
        }
    }
    // The lock is released by now, so a slow sink does not hold up other reporters.
    sink(written);
}

void LogThrottle::flush()
{
    const qint64 now = clock();
    QStringList written;
    {
        QMutexLocker lock(&mutex);
        for (auto it = entries.begin(); it != entries.end();) {
            if (now - it->writtenAt < interval) {
                ++it;
            } else if (it->repeats > 0) {
                written.append(counted(*it, now));
                *it = Entry{now, 0, QString()};
                ++it;
            } else {
                // Nothing was counted for a whole interval; the next occurrence of the key is
                // written at once, as a first one.
                it = entries.erase(it);
            }
        }
    }
    for (const QString& line : qAsConst(written))
        sink(line);
}

int LogThrottle::keyCount() const
{
    QMutexLocker lock(&mutex);
    return entries.size();
}
