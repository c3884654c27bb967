#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <functional>

// Writes a failure that repeats once with a count instead of once per
// occurrence, so that what a peer or the service sends cannot make the log grow
// with it. Each failure has a key: what failed and for whom (a peer and a kind
// of failure). The first occurrence of a key is written at once; the ones that
// follow within the interval are counted, and once the interval has passed the
// last of them is written with the count ("LINE (N times in the last MS ms)", or "once"),
// on the next occurrence or on the next flush(), whichever comes first. So a
// key writes at most one line an interval, however fast it fails, and a count
// is never lost while flush() is called.
//
// The keys held are bounded: a key that has written nothing for an interval is
// forgotten, and while maxKeys are held every new key shares one overflow key.
// Thread-safe; the sink is called outside the lock, from the reporting thread
// or the flushing one.
class LogThrottle
{
public:
    using Sink = std::function<void(const QString& line)>;
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;

    static constexpr qint64 defaultIntervalMs = 1000;
    static constexpr int maxKeys = 256;

    // Without a clock, a monotonic one of its own.
    explicit LogThrottle(Sink sink, Clock clock = Clock(), qint64 intervalMs = defaultIntervalMs);

    // One occurrence of the failure key; line is its text.
    void report(const QString& key, const QString& line);
    // Writes the counts whose interval has passed and forgets idle keys.
    void flush();

    // The keys held now.
    int keyCount() const;

private:
    struct Entry
    {
        qint64 writtenAt = 0;
        qint64 repeats = 0;
        QString lastLine;
    };

    static QString counted(const Entry& entry, qint64 now);

    const Sink sink;
    const Clock clock;
    const qint64 interval;
    mutable QMutex mutex;
    QHash<QString, Entry> entries;
};
