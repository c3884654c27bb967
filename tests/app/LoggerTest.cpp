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

        const QStringList lines = logger.console().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), threads * linesPerThread);
        for (const QString& line : lines) {
            const int t = line.mid(6, 1).toInt();
            QCOMPARE(line, QStringLiteral("Worker%1 - %2").arg(t).arg(QString(64, QChar('a' + t))));
        }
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
