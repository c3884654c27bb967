/*
 * Checks how a picture is cut into datagrams of one fixed size and joined again on the receiving
 * side. Test pictures go through writeChunk into datagrams, which isPictureChunk judges and
 * VideoReassembler::add stores; when add returns true, a picture and its kind can be read. Headers
 * that the writer would not produce are built by hand to test what is dropped. The reassembler
 * keeps its records after a picture is complete, so the order of the datagrams within a row
 * decides the result.
 */
#include "video/VideoDatagram.h"

#include "video/VideoChunkHeader.h"
#include "video/VideoReassembler.h"

#include <QtTest>
#include <limits>

namespace {

// A picture whose every byte tells where it came from.
QByteArray picture(int size, char seed)
{
    QByteArray bytes(size, '\0');
    // The pattern repeats after 97 bytes, which does not divide 1484, so chunks start at different
    // points: byte 1484 is seed + 29. With the seeds used here no byte is zero, so padding cannot
    // pass for picture data.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 97);
    return bytes;
}

// writeChunk gets a bare pointer without a length, so the buffer must already have the full
// datagram size.
QByteArray chunk(const QByteArray& picture, int index, qint32 kind = VideoChunkHeader::jpeg)
{
    QByteArray datagram(VideoDatagram::size, '\0');
    VideoDatagram::writeChunk(datagram.data(), picture, index, kind);
    return datagram;
}

// A datagram with any header, the payload filled with 'p'.
QByteArray raw(qint32 index, qint32 kind, qint32 count, qint32 length, int size = VideoDatagram::size)
{
    // The header is written in full even when a shorter datagram is wanted, so the buffer never
    // starts smaller than the header; left() then cuts it to size.
    QByteArray datagram(qMax(size, VideoChunkHeader::size), 'p');
    VideoChunkHeader header;
    header.chunkIndex = index;
    header.kind = kind;
    header.chunkCount = count;
    header.payloadLength = length;
    header.write(datagram.data());
    return datagram.left(size);
}

} // namespace

class VideoDatagramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headerIsLittleEndian()
    {
        VideoChunkHeader header;
        header.chunkIndex = 1;
        header.kind = 2;
        // Four different bytes make a wrong byte order visible: the lowest, 04, must come first.
        // The -1 below checks that the sign survives the round trip.
        header.chunkCount = 0x01020304;
        header.payloadLength = -1;
        char bytes[VideoChunkHeader::size];
        header.write(bytes);
        QCOMPARE(QByteArray(bytes, VideoChunkHeader::size),
            QByteArray::fromHex("01000000"
                                "02000000"
                                "04030201"
                                "ffffffff"));
        const VideoChunkHeader back = VideoChunkHeader::read(bytes);
        QCOMPARE(back.chunkIndex, 1);
        QCOMPARE(back.kind, 2);
        QCOMPARE(back.chunkCount, 0x01020304);
        QCOMPARE(back.payloadLength, -1);
    }

    // A chunk carries up to 1484 bytes, so 3000 splits into 1484 + 1484 + 32. An exact multiple
    // such as 2968 gets no empty chunk at the end. A count of 0 means that nothing is sent, for an
    // empty picture and for one above the limit alike.
    void chunking_data()
    {
        QTest::addColumn<int>("pictureBytes");
        QTest::addColumn<QList<int>>("payloadLengths");
        QTest::newRow("3000") << 3000 << QList<int>{1484, 1484, 32};
        QTest::newRow("2968, two whole chunks") << 2968 << QList<int>{1484, 1484};
        QTest::newRow("1484") << 1484 << QList<int>{1484};
        QTest::newRow("1") << 1 << QList<int>{1};
        QTest::newRow("empty: nothing to send") << 0 << QList<int>{};
        QTest::newRow("above the most chunks a receiver keeps: not sent")
            << VideoDatagram::maxPictureBytes + 1 << QList<int>{};
    }

    void chunking()
    {
        QFETCH(int, pictureBytes);
        QFETCH(QList<int>, payloadLengths);
        const QByteArray bytes = picture(pictureBytes, 'a');
        const int count = VideoDatagram::chunkCount(pictureBytes);
        QCOMPARE(count, payloadLengths.size());
        QByteArray joined;
        for (int i = 0; i < count; ++i) {
            // h264 instead of the helper's default, so a writer that ignored the kind would fail.
            const QByteArray datagram = chunk(bytes, i, VideoChunkHeader::h264);
            // The last chunk is full size too, however little it carries. The payload length in
            // the header is what separates its bytes from the padding.
            QCOMPARE(datagram.size(), VideoDatagram::size);
            const VideoChunkHeader header = VideoChunkHeader::read(datagram.constData());
            QCOMPARE(header.chunkIndex, i);
            QCOMPARE(header.kind, VideoChunkHeader::h264);
            QCOMPARE(header.chunkCount, count);
            QCOMPARE(header.payloadLength, payloadLengths.at(i));
            QVERIFY(VideoDatagram::isPictureChunk(datagram.constData(), datagram.size()));
            joined += datagram.mid(VideoChunkHeader::size, header.payloadLength);
            // Zeros after the payload.
            QCOMPARE(datagram.mid(VideoChunkHeader::size + header.payloadLength),
                QByteArray(VideoDatagram::payloadCapacity - header.payloadLength, '\0'));
        }
        // For a count of 0 the loop does not run, so a picture that is too large is compared with
        // an empty array and not with its own bytes.
        QCOMPARE(joined, count ? bytes : QByteArray());
    }

    void largestPictureIsSent()
    {
        // Counterpart to the row with one byte more: the limit itself still fits and uses the
        // greatest number of chunks.
        QCOMPARE(VideoDatagram::chunkCount(VideoDatagram::maxPictureBytes), VideoDatagram::maxChunkCount);
    }

    void keepAliveIsZeros()
    {
        // Filled with 'x' beforehand, so any byte that writeKeepAlive left alone would show.
        QByteArray datagram(VideoDatagram::size, 'x');
        VideoDatagram::writeKeepAlive(datagram.data());
        QCOMPARE(datagram, QByteArray(VideoDatagram::size, '\0'));
        // Zeros read as a header give a chunk count of 0, which no picture chunk has.
        QVERIFY(!VideoDatagram::isPictureChunk(datagram.constData(), datagram.size()));
    }

    // Every datagram outside the format is dropped: nothing stored, nothing joined.
    void dropRules_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        const int most = VideoDatagram::maxChunkCount;
        const qint32 largest = std::numeric_limits<qint32>::max();
        QTest::newRow("keep-alive") << QByteArray(VideoDatagram::size, '\0');
        QTest::newRow("index beyond the count") << raw(5, 1, 3, 10);
        // Valid indexes run from 0 to count - 1, so 3 of 3 is the first one outside.
        QTest::newRow("index at the count") << raw(3, 1, 3, 10);
        QTest::newRow("negative index") << raw(-1, 1, 3, 10);
        QTest::newRow("payload length 1500") << raw(0, 1, 1, 1500);
        // One byte more than the 1484 that fit behind the 16 byte header in a datagram of 1500.
        QTest::newRow("payload length 1485") << raw(0, 1, 1, 1485);
        QTest::newRow("negative payload length") << raw(0, 1, 1, -1);
        // The header is valid in this row and the next two. The length alone is wrong, and one
        // byte too few or too many is enough to drop the datagram.
        QTest::newRow("200 bytes long") << raw(0, 1, 1, 10, 200);
        QTest::newRow("1499 bytes long") << raw(0, 1, 1, 10, 1499);
        QTest::newRow("1501 bytes long") << raw(0, 1, 1, 10, 1501);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("kind 3") << raw(0, 3, 1, 10);
        QTest::newRow("negative kind") << raw(0, -1, 1, 10);
        QTest::newRow("count 0") << raw(0, 1, 0, 10);
        QTest::newRow("negative count") << raw(0, 1, -3, 10);
        // The index lies within the count given, here and in the next row, so it is the count
        // alone that gets the datagram dropped.
        QTest::newRow("count above the most kept") << raw(most, 1, most + 1, 10);
        QTest::newRow("largest count") << raw(largest - 1, 2, largest, 10);
    }

    void dropRules()
    {
        QFETCH(QByteArray, datagram);
        VideoReassembler reassembler;
        QVERIFY(!VideoDatagram::isPictureChunk(datagram.constData(), datagram.size()));
        QVERIFY(!reassembler.add(datagram.constData(), datagram.size()));
        QCOMPARE(reassembler.storedChunks(), 0);
    }

    // Datagrams fed in order; the pictures completed and the records kept.
    void reassembly_data()
    {
        QTest::addColumn<QList<QByteArray>>("datagrams");
        QTest::addColumn<QList<QByteArray>>("pictures");
        QTest::addColumn<QList<int>>("kinds");
        // Records held at the end, not pictures: completing a picture does not clear them.
        QTest::addColumn<int>("stored");

        const QByteArray a = picture(3000, 'a');
        const QByteArray b = picture(3000, 'B');
        const QByteArray longOne = picture(4 * 1484, 'L');
        const QByteArray shortOne = picture(2000, 's');

        QTest::newRow("in order") << QList<QByteArray>{chunk(a, 0), chunk(a, 1), chunk(a, 2)}
                                  << QList<QByteArray>{a} << QList<int>{VideoChunkHeader::jpeg} << 3;
        // Order 1, 2, 0 after a picture of the same size: complete at chunk 2,
        // from b's new chunks 1 and 2 and a's old record 0; b's chunk 0 then only
        // overwrites its record.
        QTest::newRow("order 1, 2, 0")
            << QList<QByteArray>{chunk(a, 0), chunk(a, 1), chunk(a, 2), chunk(b, 1), chunk(b, 2), chunk(b, 0)}
            << QList<QByteArray>{a, a.left(1484) + b.mid(1484)}
            << QList<int>{VideoChunkHeader::jpeg, VideoChunkHeader::jpeg} << 3;
        // The last index completes the picture even though chunk 0 has not come. Its empty record
        // adds no bytes, which leaves 3000 - 1484 = 1516. The late chunk 0 is then stored as the
        // third record.
        QTest::newRow("order 1, 2, 0 into an empty store: zeros add nothing")
            << QList<QByteArray>{chunk(b, 1), chunk(b, 2), chunk(b, 0)} << QList<QByteArray>{b.mid(1484)}
            << QList<int>{VideoChunkHeader::jpeg} << 3;
        // The short picture overwrites records 0 and 1 and is joined from those two, as its own
        // chunk count says. The long one's records 2 and 3 stay, hence 4 stored.
        QTest::newRow("a short picture after a long one")
            << QList<QByteArray>{chunk(longOne, 0), chunk(longOne, 1), chunk(longOne, 2), chunk(longOne, 3),
                   chunk(shortOne, 0), chunk(shortOne, 1)}
            << QList<QByteArray>{longOne, shortOne}
            << QList<int>{VideoChunkHeader::jpeg, VideoChunkHeader::jpeg} << 4;
        // Without its chunk 2 the first picture is never reported, and the second one overwrites
        // its records.
        QTest::newRow("a lost last chunk loses the picture")
            << QList<QByteArray>{chunk(a, 0), chunk(a, 1), chunk(b, 0), chunk(b, 1), chunk(b, 2)}
            << QList<QByteArray>{b} << QList<int>{VideoChunkHeader::jpeg} << 3;
        QTest::newRow("the last chunk's kind chooses")
            << QList<QByteArray>{chunk(a, 0, VideoChunkHeader::jpeg), chunk(a, 1, VideoChunkHeader::jpeg),
                   chunk(a, 2, VideoChunkHeader::h264)}
            << QList<QByteArray>{a} << QList<int>{VideoChunkHeader::h264} << 3;
        // Between the chunks come a keep-alive, an index beyond the count and a chunk cut to 200
        // bytes. The whole chunk 2 that follows still completes the picture.
        QTest::newRow("drops between chunks change nothing")
            << QList<QByteArray>{chunk(a, 0), QByteArray(VideoDatagram::size, '\0'), raw(7, 1, 3, 10),
                   chunk(a, 1), chunk(a, 2).left(200), chunk(a, 2)}
            << QList<QByteArray>{a} << QList<int>{VideoChunkHeader::jpeg} << 3;
    }

    void reassembly()
    {
        QFETCH(QList<QByteArray>, datagrams);
        QFETCH(QList<QByteArray>, pictures);
        QFETCH(QList<int>, kinds);
        QFETCH(int, stored);
        VideoReassembler reassembler;
        QList<QByteArray> completed;
        QList<int> completedKinds;
        for (const QByteArray& datagram : datagrams) {
            if (reassembler.add(datagram.constData(), datagram.size())) {
                // Taken as soon as add reports it, before a later datagram can complete another
                // picture.
                completed.append(reassembler.picture());
                completedKinds.append(reassembler.pictureKind());
            }
        }
        QCOMPARE(completed, pictures);
        QCOMPARE(completedKinds, kinds);
        QCOMPARE(reassembler.storedChunks(), stored);
    }
};

QTEST_GUILESS_MAIN(VideoDatagramTest)
#include "VideoDatagramTest.moc"
