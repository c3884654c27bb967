/*
 * Checks how repeated log lines are held back and later written as one line with a count. Every
 * case hands the throttle two callbacks, one that collects the written lines and one that returns
 * a virtual time, so intervals pass by assignment and not by waiting. Reports and flushes are then
 * issued at chosen times. The larger cases add up the occurrences that the written lines stand for
 * and expect exactly the number reported, so nothing may be lost or counted twice.
 */
#include "app/LogThrottle.h"

#include <QRegularExpression>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <vector>

namespace {

// The occurrences that a written line stands for: 1 for a line as it was
// reported, N for one that carries a count of N (the last of which it shows).
qint64 occurrencesIn(const QString& line)
{
    // Anchored at the end, where the count stands. Group 1 is "once" or the whole "2 times", and
    // group 2 is only the number: "three (2 times in the last 1000 ms)" gives 2, while a plain
    // "one" does not match and stands for 1.
    static const QRegularExpression count(QStringLiteral(R"(\((once|(\d+) times) in the last \d+ ms\)$)"));
    const QRegularExpressionMatch match = count.match(line);
    if (!match.hasMatch())
        return 1;
    return match.captured(1) == QLatin1String("once") ? 1 : match.captured(2).toLongLong();
}

} // namespace

class LogThrottleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each step is "MS KEY LINE" (a report at that time on the virtual clock)
    // or "MS flush".
    void linesAndCounts_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("written");
        QTest::newRow("the first occurrence at once") << QStringList{"0 a one"} << QStringList{"one"};
        // The line at 0 opens an interval of 1000 ms, so the flush at 999 comes one millisecond
        // too early and both repeats stay pending.
        QTest::newRow("repeats within the interval wait for it")
            << QStringList{"0 a one", "100 a two", "900 a three", "999 flush"} << QStringList{"one"};
        // Only repeats are counted: "one" was already written, which leaves two and three. The
        // flush at 1500 finds nothing pending and writes nothing.
        QTest::newRow("a flush after the interval writes the last repeat with the count")
            << QStringList{"0 a one", "100 a two", "900 a three", "1000 flush", "1500 flush"}
            << QStringList{"one", "three (2 times in the last 1000 ms)"};
        // The count covers the time since the last written line, here 1500 ms, and not the nominal
        // interval.
        QTest::newRow("a repeat after the interval writes the count at once") << QStringList{"0 a one",
            "500 a two", "1500 a three"} << QStringList{"one", "three (2 times in the last 1500 ms)"};
        QTest::newRow("one repeat is once") << QStringList{"0 a one", "10 a two", "1200 flush"}
                                            << QStringList{"one", "two (once in the last 1200 ms)"};
        // The line written at 1000 opens the next interval, so "three" is still held at 1999 and
        // goes out at 2000.
        QTest::newRow("after a count, the next repeat waits an interval again")
            << QStringList{"0 a one", "10 a two", "1000 flush", "1001 a three", "1999 flush", "2000 flush"}
            << QStringList{"one", "two (once in the last 1000 ms)", "three (once in the last 1000 ms)"};
        // At 1000 nothing is pending, so the key is forgotten and "two" is written as a first
        // occurrence, without a count.
        QTest::newRow("a key quiet for an interval starts afresh")
            << QStringList{"0 a one", "1000 flush", "1200 a two"} << QStringList{"one", "two"};
        // The same result without a flush in between: the report itself has to notice that the
        // interval passed with no repeats.
        QTest::newRow("a quiet key not yet flushed starts afresh")
            << QStringList{"0 a one", "5000 a two"} << QStringList{"one", "two"};
        QTest::newRow("keys are counted apart")
            << QStringList{"0 a one", "0 b uno", "10 a two", "20 b dos", "30 b tres", "1000 flush"}
            << QStringList{
                   "one", "uno", "two (once in the last 1000 ms)", "tres (2 times in the last 1000 ms)"};
    }

    void linesAndCounts()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, written);
        // Captured by reference in the clock callback, so assigning to it moves the throttle's
        // time.
        qint64 now = 0;
        QStringList lines;
        LogThrottle throttle([&](const QString& line) { lines.append(line); }, [&] { return now; });
        for (const QString& step : steps) {
            // Splitting at spaces limits keys and lines in the table to single words. A flush step
            // has two words, so the third is read only for a report.
            const QStringList words = step.split(' ');
            now = words.at(0).toLongLong();
            if (words.at(1) == QLatin1String("flush"))
                throttle.flush();
            else
                throttle.report(words.at(1), words.at(2));
        }
        // Keys are compared in any order within one flush.
        if (lines.size() == written.size()) {
            // Lists of different length fail anyway and are left unsorted, so the failure shows
            // the lines in the order of writing.
            std::sort(lines.begin(), lines.end());
            std::sort(written.begin(), written.end());
        }
        QCOMPARE(lines, written);
    }

    // A steady flood of one key over ten seconds, with a flush every second:
    // at most one line a second, and every occurrence is in a count.
    void aFloodWritesOneLineASecond()
    {
        qint64 now = 0;
        std::vector<std::pair<qint64, QString>> lines;
        LogThrottle throttle(
            [&](const QString& line) { lines.emplace_back(now, line); }, [&] { return now; });
        constexpr int reports = 10000;
        for (int i = 0; i < reports; ++i) {
            now = i; // one a millisecond
            throttle.report(QStringLiteral("peer 7 picture"), QStringLiteral("broken picture %1").arg(i));
            if (now % 1000 == 999)
                throttle.flush();
        }
        // The last report came at 9999. At 11000 a full interval has passed since then, so
        // whatever is pending must be written.
        now = reports + 1000;
        throttle.flush();
        // Lines at least 1000 ms apart between 0 and 11000 can number 12 at most: one at 0 and one
        // at each full second up to 11000.
        QVERIFY2(lines.size() <= 12, qPrintable(QString::number(lines.size())));
        qint64 occurrences = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            occurrences += occurrencesIn(lines[i].second);
            if (i > 0)
                QVERIFY(lines[i].first - lines[i - 1].first >= LogThrottle::defaultIntervalMs);
        }
        QCOMPARE(occurrences, qint64(reports));
        // The first three words leave out the count, so this checks that the final line shows the
        // newest occurrence.
        QCOMPARE(lines.back().second.section(' ', 0, 2), QStringLiteral("broken picture 9999"));
        // The key outlives its last count because that line opened another interval. It is dropped
        // by a flush once that interval has passed without a report.
        QCOMPARE(throttle.keyCount(), 1);
        now += 1000;
        throttle.flush();
        QCOMPARE(throttle.keyCount(), 0);
    }

    // Keys made from what comes from outside cannot grow the throttle: past
    // maxKeys they share one, which is counted like any other.
    void keysAreBounded()
    {
        qint64 now = 0;
        QStringList lines;
        LogThrottle throttle([&](const QString& line) { lines.append(line); }, [&] { return now; });
        constexpr int keys = 10 * LogThrottle::maxKeys;
        for (int i = 0; i < keys; ++i)
            throttle.report(QString::number(i), QStringLiteral("line %1").arg(i));
        // The extra key is the shared one. Each of the first maxKeys keys writes its line at once,
        // and so does the first report under the shared key.
        QCOMPARE(throttle.keyCount(), LogThrottle::maxKeys + 1);
        QCOMPARE(lines.size(), LogThrottle::maxKeys + 1);
        now = 1000;
        throttle.flush();
        // The remaining 9 * maxKeys - 1 reports all fell to the shared key and come out as one
        // line. With the maxKeys + 1 lines already written, that accounts for all 10 * maxKeys.
        QCOMPARE(lines.size(), LogThrottle::maxKeys + 2);
        qint64 occurrences = 0;
        for (const QString& line : qAsConst(lines))
            occurrences += occurrencesIn(line);
        QCOMPARE(occurrences, qint64(keys));
        now = 2000;
        throttle.flush();
        QCOMPARE(throttle.keyCount(), 0);
    }

    // Reports from several threads at once are all counted.
    void reportsFromSeveralThreadsAreAllCounted()
    {
        // Atomic because the worker threads read it through the clock callback.
        std::atomic<qint64> now{0};
        QStringList lines;
        // The throttle may call the writer from whichever thread reports, so the list needs a lock
        // of its own.
        QMutex linesMutex;
        LogThrottle throttle(
            [&](const QString& line) {
                QMutexLocker lock(&linesMutex);
                lines.append(line);
            },
            [&] { return now.load(); });
        constexpr int threads = 4;
        constexpr int perThread = 5000;
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back(QThread::create([&throttle] {
                for (int i = 0; i < perThread; ++i)
                    throttle.report(QStringLiteral("key"), QStringLiteral("line"));
            }));
            workers.back()->start();
        }
        // The workers must finish before the clock moves. While it stands at 0, exactly one line
        // is written at once and the other 4 * 5000 - 1 = 19999 reports stay pending for the
        // flush.
        for (auto& worker : workers)
            QVERIFY(worker->wait(30000));
        now = 1000;
        throttle.flush();
        QCOMPARE(lines,
            QStringList({"line",
                QStringLiteral("line (%1 times in the last 1000 ms)").arg(threads * perThread - 1)}));
    }
};

QTEST_MAIN(LogThrottleTest)
#include "LogThrottleTest.moc"
