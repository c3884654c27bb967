#include "app/Logger.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <memory>

class LoggerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesAreBatchedPerTick()
    {
        Logger logger;
        QSignalSpy spy(&logger, &Logger::consoleChanged);
        logger.setConsole(QStringLiteral("A - one"));
        logger.setConsole(QStringLiteral("A - two"));
        logger.setConsole(QString());
        QCOMPARE(spy.count(), 0); // appends never announce themselves
        QVERIFY(spy.wait(1500));
        QCOMPARE(logger.console(), QStringLiteral("A - one\nA - two\n\n"));
        // Nothing appended since: the next ticks stay silent.
        QTest::qWait(2200);
        QCOMPARE(spy.count(), 1);
    }

    void appendsFromSeveralThreadsArriveWhole()
    {
        Logger logger;
        constexpr int threads = 4;
        constexpr int linesPerThread = 2000;
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back(QThread::create([&logger, t] {
                const QString line = QStringLiteral("Worker%1 - %2").arg(t).arg(QString(64, QChar('a' + t)));
                for (int i = 0; i < linesPerThread; ++i)
                    logger.setConsole(line);
            }));
            workers.back()->start();
        }
        for (auto& worker : workers)
            QVERIFY(worker->wait(30000));

        // More than the console's tail holds: every line was counted, and the
        // ones that it still holds are whole, from the first to the last.
        qint64 appended = 0;
        const QString console = logger.consoleSince(0, &appended);
        const int lineLength = QStringLiteral("Worker0 - ").size() + 64 + 1;
        QCOMPARE(appended, qint64(threads) * linesPerThread * lineLength);
        QVERIFY(console.endsWith(QLatin1Char('\n')));
        const QStringList lines = console.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(qint64(lines.size()) * lineLength, qint64(console.size()));
        for (const QString& line : lines) {
            const int t = line.mid(6, 1).toInt();
            QCOMPARE(line, QStringLiteral("Worker%1 - %2").arg(t).arg(QString(64, QChar('a' + t))));
        }
    }

    // However much is logged, the console keeps a tail of whole lines, and
    // what it appended since a position can still be asked for as long as the
    // tail holds it.
    void consoleKeepsABoundedTail()
    {
        Logger logger;
        qint64 written = 0;
        QString copied; // what a reader that keeps up has taken
        const QString filler(100, QLatin1Char('x'));
        constexpr int lines = 20000; // about eight times the tail
        for (int i = 0; i < lines; ++i) {
            logger.setConsole(QStringLiteral("Test - %1 %2").arg(i, 5, 10, QLatin1Char('0')).arg(filler));
            if (i % 500 == 499) {
                qint64 end = 0;
                copied += logger.consoleSince(written, &end);
                written = end;
            }
            QVERIFY(logger.console().size() <= Logger::maxConsoleLength);
        }
        const QString console = logger.console();
        QVERIFY(console.size() >= Logger::maxConsoleLength / 2);
        QVERIFY(console.startsWith(QStringLiteral("Test - ")));
        QVERIFY(console.endsWith(QStringLiteral("Test - %1 %2\n").arg(lines - 1).arg(filler)));
        // The reader that kept up lost nothing, in order.
        const QStringList copiedLines = copied.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(copiedLines.size(), lines);
        for (int i = 0; i < lines; i += 997)
            QCOMPARE(copiedLines.at(i).section(' ', 2, 2).toInt(), i);
        // Asked for from the start, the tail gives what it holds; from the end, nothing.
        qint64 end = 0;
        QCOMPARE(logger.consoleSince(0, &end), console);
        QCOMPARE(end, written);
        QCOMPARE(logger.consoleSince(end, &end), QString());
    }

    // A line longer than the whole tail keeps its end.
    void aHugeLineKeepsItsEnd()
    {
        Logger logger;
        logger.setConsole(QStringLiteral("Test - short"));
        logger.setConsole(QString(Logger::maxConsoleLength * 2, QLatin1Char('y')) + QStringLiteral("end"));
        const QString console = logger.console();
        QVERIFY(console.size() <= Logger::maxConsoleLength);
        QVERIFY(console.endsWith(QStringLiteral("yend\n")));
    }

    // A failure that repeats is written once, then with a count on a later tick.
    void repeatingLinesAreCounted()
    {
        Logger logger;
        QSignalSpy spy(&logger, &Logger::consoleChanged);
        for (int i = 0; i < 1000; ++i)
            logger.setConsoleRepeating(
                QStringLiteral("peer 7 kind"), QStringLiteral("Test - broken %1").arg(i));
        logger.setConsoleRepeating(QStringLiteral("peer 8 kind"), QStringLiteral("Test - broken from 8"));
        QVERIFY(logger.console().startsWith(QStringLiteral("Test - broken 0\nTest - broken from 8\n")));
        QTRY_VERIFY_WITH_TIMEOUT(
            logger.console().contains(QStringLiteral("Test - broken 999 (999 times in the last ")), 5000);
        QCOMPARE(logger.console().count(QLatin1Char('\n')), 3);
    }

    void instanceFollowsTheNewestLogger()
    {
        // Logging before any logger exists makes a parentless one.
        QVERIFY(!findChild<Logger*>());
        Logger* early = Logger::instance();
        QVERIFY(early);
        QVERIFY(!early->parent());
        early->setConsole(QStringLiteral("Early - line"));

        {
            Logger owned(this);
            QCOMPARE(Logger::instance(), &owned);
            QVERIFY(!owned.console().contains(QStringLiteral("Early - line")));
        }
        // With the owned logger gone, the next line goes to a fresh one.
        Logger* later = Logger::instance();
        QVERIFY(later);
        QVERIFY(later->console().isEmpty());
        delete later;
        delete early;
    }
};

QTEST_MAIN(LoggerTest)
#include "LoggerTest.moc"
