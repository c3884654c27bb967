#include "video/IdlePacer.h"

#include <QtTest>

// The pauses a pacer hands out for a run of passes: 'w' a pass that found
// work, '.' one that found nothing.
class IdlePacerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pauses_data()
    {
        QTest::addColumn<QString>("passes");
        QTest::addColumn<QList<int>>("expected");

        // Busy 1, idle 10, idle after 3 units without work.
        QTest::newRow("work keeps it short") << "wwww" << QList<int>{1, 1, 1, 1};
        QTest::newRow("idle after three units") << "w....." << QList<int>{1, 1, 1, 10, 10, 10};
        QTest::newRow("work after idling is short again")
            << "......w." << QList<int>{1, 1, 1, 10, 10, 10, 1, 1};
        QTest::newRow("work now and then never idles")
            << "..w..w..w" << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1};
        QTest::newRow("first passes idle count too") << "...." << QList<int>{1, 1, 1, 10};
    }

    void pauses()
    {
        QFETCH(QString, passes);
        QFETCH(QList<int>, expected);
        IdlePacer pacer(1, 10, 3);
        QList<int> pauses;
        for (QChar pass : passes)
            pauses.append(pacer.next(pass == 'w'));
        QCOMPARE(pauses, expected);
    }
};

QTEST_APPLESS_MAIN(IdlePacerTest)
#include "IdlePacerTest.moc"
