/*
 * Checks a byte ring of fixed capacity: the counts its operations return, the bytes that come out,
 * and its use by one writing and one reading thread at once. Most tests first write and read some
 * bytes, which moves both indices away from 0, then perform the operation in question and drain
 * what is left. The contents are counting bytes, so a byte's value tells its place in the stream
 * and a lost or swapped piece at the wrap shows as a mismatch.
 */
#include "session/RingBuffer.h"

#include <QThread>
#include <QtTest>
#include <atomic>
#include <cstdint>
#include <vector>

namespace {

// Bytes of a running counter, so that any loss, repetition or reordering shows.
std::vector<char> pattern(int count, int start = 0)
{
    // count must not be negative: converted to the vector's size type it would ask for a huge
    // block. Callers with a negative count clamp it to 0 first.
    std::vector<char> bytes(count);
    // start continues an earlier pattern: pattern(600, 400) follows pattern(400) without a seam.
    // Values repeat after 256 bytes.
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((start + i) & 0xff);
    return bytes;
}

} // namespace

class RingBufferTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void operations_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("offset"); // bytes written and read first, to move both indices
        QTest::addColumn<int>("stored"); // bytes then left in the ring
        QTest::addColumn<bool>("isWrite");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("result");

        QTest::newRow("fill an empty ring") << 32768 << 0 << 0 << true << 32768 << 32768;
        QTest::newRow("write into a full ring") << 32768 << 0 << 32768 << true << 1 << 0;
        // 400 of 1000 bytes are taken, so 600 are free and the write is cut to 600 instead of
        // being refused.
        QTest::newRow("write more than is free") << 1000 << 0 << 400 << true << 1000 << 600;
        QTest::newRow("write across the end") << 100 << 90 << 0 << true << 30 << 30;
        // From index 37, 63 bytes go up to the end and 37 to the start. The write ends where it
        // began, the position an empty ring would have too, so full and empty must still be told
        // apart.
        QTest::newRow("fill across the end") << 100 << 37 << 0 << true << 100 << 100;
        QTest::newRow("read more than is stored") << 1000 << 0 << 300 << false << 1000 << 300;
        QTest::newRow("read across the end") << 100 << 90 << 30 << false << 30 << 30;
        QTest::newRow("read from an empty ring") << 100 << 0 << 0 << false << 10 << 0;
        QTest::newRow("write of nothing") << 100 << 0 << 50 << true << 0 << 0;
        // A negative count must return 0 and leave the 50 stored bytes as they are.
        QTest::newRow("negative write") << 100 << 0 << 50 << true << -5 << 0;
        QTest::newRow("read of nothing") << 100 << 0 << 50 << false << 0 << 0;
        QTest::newRow("negative read") << 100 << 0 << 100 << false << -1 << 0;
    }

    void operations()
    {
        QFETCH(int, capacity);
        QFETCH(int, offset);
        QFETCH(int, stored);
        QFETCH(bool, isWrite);
        QFETCH(int, count);
        QFETCH(int, result);

        RingBuffer ring(capacity);
        QCOMPARE(ring.available(), 0);
        QCOMPARE(ring.freeSpace(), capacity);
        std::vector<char> scratch(capacity + 1000);
        // With an offset of 0 both calls move nothing and must return 0.
        QCOMPARE(ring.write(pattern(offset).data(), offset), offset);
        QCOMPARE(ring.read(scratch.data(), offset), offset);
        QCOMPARE(ring.write(pattern(stored).data(), stored), stored);

        if (isWrite) {
            // The source goes on counting where the stored bytes stopped, so old and new bytes
            // together equal one pattern(expected) in the drain below.
            const auto source = pattern(std::max(count, 0), stored);
            QCOMPARE(ring.write(source.data(), count), result);
        } else {
            // The extra byte is a guard: when 1000 are asked for and 300 are stored, index 300
            // must still hold the filler.
            std::vector<char> destination(std::max(count, 0) + 1, '\x5a');
            QCOMPARE(ring.read(destination.data(), count), result);
            QCOMPARE(std::vector<char>(destination.begin(), destination.begin() + result), pattern(result));
            QCOMPARE(destination[result], '\x5a'); // nothing written beyond what was read
        }
        const int expected = isWrite ? stored + result : stored - result;
        QCOMPARE(ring.available(), expected);
        QCOMPARE(ring.available() + ring.freeSpace(), capacity);

        // Whatever is left comes out whole and in the order written.
        std::vector<char> rest(capacity);
        QCOMPARE(ring.read(rest.data(), capacity), expected);
        // A write consumes nothing, so the rest starts at counter value 0; a read has taken the
        // first result values.
        const int firstLeft = isWrite ? 0 : result;
        QCOMPARE(std::vector<char>(rest.begin(), rest.begin() + expected), pattern(expected, firstLeft));
        QCOMPARE(ring.freeSpace(), capacity);
    }

    void wrapsAroundTheEndOfTheStorage()
    {
        // The write index sits 10 bytes before the end: 10 bytes go there, 20 to the start.
        RingBuffer ring(100);
        std::vector<char> scratch(100);
        ring.write(scratch.data(), 90);
        ring.read(scratch.data(), 90);
        const auto source = pattern(30, 1);
        QCOMPARE(ring.write(source.data(), 30), 30);
        // A further write of exactly the free space lands at index 20 and fills the ring.
        const auto filler = pattern(70, 200);
        QCOMPARE(ring.write(filler.data(), 70), 70);
        QCOMPARE(ring.freeSpace(), 0);
        std::vector<char> out(100);
        QCOMPARE(ring.read(out.data(), 100), 100);
        // This read starts at index 90 and crosses the end once, so it has to join 10 and 20 bytes
        // of the source before the filler.
        QCOMPARE(std::vector<char>(out.begin(), out.begin() + 30), source);
        QCOMPARE(std::vector<char>(out.begin() + 30, out.end()), filler);
    }

    void nullPointersChangeNothing()
    {
        // The empty ring has room, so a 0 from write() is due to the null pointer; the full one
        // has data, so the same holds for read().
        for (int stored : {0, 64}) {
            RingBuffer ring(64);
            ring.write(pattern(stored).data(), stored);
            QCOMPARE(ring.write(nullptr, 10), 0);
            QCOMPARE(ring.read(nullptr, 10), 0);
            QCOMPARE(ring.available(), stored);
        }
    }

    void clearEmptiesTheRing()
    {
        RingBuffer ring(64);
        std::vector<char> scratch(64);
        ring.write(pattern(50).data(), 50);
        ring.read(scratch.data(), 20); // both indices away from 0
        QVERIFY(ring.clear());
        QCOMPARE(ring.available(), 0);
        QCOMPARE(ring.freeSpace(), 64);
        QCOMPARE(ring.read(scratch.data(), 64), 0);
        // The whole capacity is usable again and comes back in order.
        const auto source = pattern(64, 9);
        QCOMPARE(ring.write(source.data(), 64), 64);
        QCOMPARE(ring.read(scratch.data(), 64), 64);
        QCOMPARE(scratch, source);
    }

    // Discarding skips bytes as a read would, across the wrap, and never more
    // than is stored.
    void discardSkipsAsAReadWould_data()
    {
        QTest::addColumn<int>("offset"); // where the stored bytes begin
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("dropped");
        QTest::newRow("inside") << 0 << 40 << 16 << 16;
        // From index 50 of 64, 14 bytes lie before the end and 26 at the start. Discarding 30
        // takes the 14 and 16 more, which leaves 10.
        QTest::newRow("across the wrap") << 50 << 40 << 30 << 30;
        QTest::newRow("more than stored") << 50 << 40 << 100 << 40;
        QTest::newRow("nothing stored") << 10 << 0 << 16 << 0;
        QTest::newRow("negative") << 10 << 40 << -1 << 0;
    }

    void discardSkipsAsAReadWould()
    {
        QFETCH(int, offset);
        QFETCH(int, stored);
        QFETCH(int, count);
        QFETCH(int, dropped);
        RingBuffer ring(64);
        std::vector<char> scratch(64);
        ring.write(pattern(offset).data(), offset);
        ring.read(scratch.data(), offset);
        const auto source = pattern(stored, 3);
        ring.write(source.data(), stored);

        QCOMPARE(ring.discard(count), dropped);
        QCOMPARE(ring.available(), stored - dropped);
        QCOMPARE(ring.read(scratch.data(), 64), stored - dropped);
        QCOMPARE(std::vector<char>(scratch.begin(), scratch.begin() + (stored - dropped)),
            std::vector<char>(source.begin() + dropped, source.end()));
    }

    void oneWriterOneReaderKeepTheStreamIntact()
    {
        // A counting pattern pushed through a participant-sized ring in odd-sized pieces.
        RingBuffer ring(32768);
        constexpr std::int64_t total = 64ll * 1024 * 1024;
        // Set to false by the reader at the first wrong byte. The writer polls it too, or it would
        // spin forever on a full ring that nobody drains.
        std::atomic<bool> readerOk{true};

        QScopedPointer<QThread> writer(QThread::create([&ring, &readerOk] {
            std::vector<char> block(997);
            std::int64_t sent = 0;
            while (sent < total) {
                const int want = static_cast<int>(std::min<std::int64_t>(block.size(), total - sent));
                // 251 does not divide the capacity (32768 % 251 is 138), so a block one whole lap
                // too old or too new has other values.
                for (int i = 0; i < want; ++i)
                    block[i] = static_cast<char>((sent + i) % 251);
                int done = 0;
                // write() may take a part or, on a full ring, nothing; the loop offers the
                // remainder again until the block is through.
                while (done < want && readerOk)
                    done += ring.write(block.data() + done, want - done);
                if (!readerOk)
                    return;
                sent += want;
            }
        }));
        QScopedPointer<QThread> reader(QThread::create([&ring, &readerOk] {
            std::vector<char> block(1283);
            std::int64_t received = 0;
            while (received < total && readerOk) {
                const int n = ring.read(block.data(), static_cast<int>(block.size()));
                for (int i = 0; i < n; ++i) {
                    if (block[i] != static_cast<char>((received + i) % 251)) {
                        readerOk = false;
                        break;
                    }
                }
                received += n;
            }
        }));
        writer->start();
        reader->start();
        QVERIFY(reader->wait(120000));
        QVERIFY(writer->wait(10000));
        QVERIFY(readerOk);
        QCOMPARE(ring.available(), 0);
    }
};

QTEST_GUILESS_MAIN(RingBufferTest)
#include "RingBufferTest.moc"
