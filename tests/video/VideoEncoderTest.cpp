/*
 * Tests VideoEncoder's JPEG and H.264 coding through its public calls. syntheticFrame paints
 * colourAt's four quadrants into a frame of a chosen pixel format, an encoding instance turns it
 * into bytes, and usually a second instance decodes them so that sizes and colours can be
 * compared. Other tests are judged by the log: they take a position with logEnd before the step
 * they watch and read what was added with logSince, so the mark must come before the step. H.264
 * needs separate instances for its two directions, since an instance keeps the role it has taken.
 */
#include "video/VideoEncoder.h"

#include "app/Logger.h"

#include <QAbstractPlanarVideoBuffer>
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QVideoFrame>
#include <QtTest>
#include <vector>

namespace {

// Four quadrants of distinct colours.
QRgb colourAt(int x, int y, int width, int height)
{
    // Integer division gives the spare column and row of an odd size to the right and bottom: at
    // width 63 the right half starts at x = 31 and has 32 columns.
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    if (!right && !bottom)
        return qRgb(200, 40, 40);
    if (right && !bottom)
        return qRgb(40, 200, 40);
    if (!right)
        return qRgb(40, 40, 200);
    return qRgb(220, 220, 220);
}

// BT.601 limited range, as the codecs read YUV.
void yuvOf(QRgb rgb, uint8_t* y, uint8_t* u, uint8_t* v)
{
    // The casts cut off the fraction, so the added 0.5 rounds to nearest. Grey (220, 220, 220) has
    // luma 16 + 219 * 220 / 255 = 204.9, stored as 205, and both chroma values stay at 128 because
    // their factors add up to zero.
    const double r = qRed(rgb), g = qGreen(rgb), b = qBlue(rgb);
    *y = uint8_t(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255 + 0.5);
    *u = uint8_t(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255 + 0.5);
    *v = uint8_t(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255 + 0.5);
}

// Three planes in one block, each line longer than its pixels, handed out as a
// camera's planar buffer does: the frame's own line lengths, not any alignment.
class PlanarBuffer : public QAbstractPlanarVideoBuffer
{
public:
    PlanarBuffer(int width, int height)
        : QAbstractPlanarVideoBuffer(NoHandle)
        , strides{width + 13, (width + 1) / 2 + 7, (width + 1) / 2 + 7}
        , rows{height, (height + 1) / 2, (height + 1) / 2}
    {
        // strides and rows are set before the body runs. A 64x48 picture takes 77 * 48 + 39 * 24 +
        // 39 * 24 = 5568 bytes. Halves are rounded up, so at 63x47 the chroma planes are still 39
        // * 24 bytes each.
        bytes.resize(size_t(strides[0] * rows[0] + strides[1] * rows[1] + strides[2] * rows[2]));
    }

    MapMode mapMode() const override { return mode; }
    int map(MapMode newMode, int* numBytes, int bytesPerLine[4], uchar* data[4]) override
    {
        mode = newMode;
        *numBytes = int(bytes.size());
        // The planes lie one after the other, each starting where the rows of the one before end:
        // for 64x48 at offsets 0, 3696 and 4632. The pointers stay good because bytes is not
        // resized after construction.
        uchar* plane = bytes.data();
        for (int i = 0; i < 3; ++i) {
            bytesPerLine[i] = strides[i];
            data[i] = plane;
            plane += strides[i] * rows[i];
        }
        return 3;
    }
    void unmap() override { mode = NotMapped; }

private:
    std::vector<uchar> bytes;
    int strides[3];
    int rows[3];
    MapMode mode = NotMapped;
};

// The quadrant picture as a frame of format, with padded lines.
QVideoFrame syntheticFrame(QVideoFrame::PixelFormat format, int width, int height)
{
    if (format == QVideoFrame::Format_YUV420P) {
        // The frame takes over the buffer and releases it with its last copy, so nothing here
        // deletes it. The pixel pointers can be used only while the frame is mapped, hence the map
        // before the loops and the unmap after them.
        QVideoFrame frame(new PlanarBuffer(width, height), QSize(width, height), format);
        frame.map(QAbstractVideoBuffer::WriteOnly);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t luma, u, v;
                yuvOf(colourAt(x, y, width, height), &luma, &u, &v);
                frame.bits(0)[y * frame.bytesPerLine(0) + x] = luma;
                // Up to four pixels share one chroma sample and each overwrites it, so the last
                // one visited, at the lower right, decides. At width 63 the samples of column 15
                // cover x = 30 and 31 and take the right half's colour.
                frame.bits(1)[(y / 2) * frame.bytesPerLine(1) + x / 2] = u;
                frame.bits(2)[(y / 2) * frame.bytesPerLine(2) + x / 2] = v;
            }
        }
        frame.unmap();
        return frame;
    }
    // Any format other than RGB32 and YUV420P is treated as packed 4:2:2 here, and any of those
    // but YUYV gets the UYVY byte order, so a further format needs a branch of its own.
    const bool packed422 = format != QVideoFrame::Format_RGB32;
    // Two pixels share four bytes, so an odd width is rounded up to a whole pair: 63 pixels take
    // 128 bytes, 140 with the padding. The 12 padding bytes are a multiple of four, which keeps
    // RGB32 lines aligned for the quint32 writes below.
    const int stride = (packed422 ? (width + 1) / 2 * 4 : width * 4) + 12;
    QVideoFrame frame(stride * height, QSize(width, height), stride, format);
    frame.map(QAbstractVideoBuffer::WriteOnly);
    for (int y = 0; y < height; ++y) {
        uchar* line = frame.bits() + y * stride;
        for (int x = 0; x < width; ++x) {
            const QRgb rgb = colourAt(x, y, width, height);
            if (!packed422) {
                reinterpret_cast<quint32*>(line)[x] = rgb;
                continue;
            }
            uint8_t luma, u, v;
            yuvOf(rgb, &luma, &u, &v);
            // x / 2 picks the pair and x % 2 the pixel within it: for x = 5 the pair starts at
            // byte 8, and YUYV luma goes to byte 10. U and V are written by both pixels, and the
            // second one's values stay.
            uchar* pair = line + (x / 2) * 4;
            if (format == QVideoFrame::Format_YUYV) {
                pair[(x % 2) * 2] = luma;
                pair[1] = u;
                pair[3] = v;
            } else {
                pair[(x % 2) * 2 + 1] = luma;
                pair[0] = u;
                pair[2] = v;
            }
        }
    }
    frame.unmap();
    return frame;
}

// Lossy coding shifts colours, so each channel may be off by 40. Any two quadrant colours differ
// by at least 160 in some channel, so swapped quadrants or swapped chroma planes still fail.
bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) <= 40 && qAbs(qGreen(a) - qGreen(b)) <= 40
        && qAbs(qBlue(a) - qBlue(b)) <= 40;
}

// The log lines written since mark, which moves on.
QStringList logSince(qint64* mark)
{
    // Dropping empty parts makes "nothing logged" an empty list, which tests can compare with
    // QStringList().
    return Logger::instance()->consoleSince(*mark, mark).split('\n', Qt::SkipEmptyParts);
}

qint64 logEnd()
{
    // Reading from 0 fetches the text only to throw it away; what is wanted is the end position
    // that the call writes.
    qint64 end = 0;
    Logger::instance()->consoleSince(0, &end);
    return end;
}

} // namespace

class VideoEncoderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        const QList<QPair<const char*, QVideoFrame::PixelFormat>> formats{
            {"RGB32", QVideoFrame::Format_RGB32}, {"YUYV", QVideoFrame::Format_YUYV},
            {"UYVY", QVideoFrame::Format_UYVY}, {"YUV420P", QVideoFrame::Format_YUV420P}};
        // Two kinds, four formats and two sizes make 16 rows. The 63x47 size brings in chroma
        // samples that are only partly covered and H.264's rounding to even sizes.
        for (int kind : {VideoEncoder::jpeg, VideoEncoder::h264}) {
            for (const auto& format : formats) {
                for (const QSize& size : {QSize(64, 48), QSize(63, 47)}) {
                    QTest::addRow("%s %s %dx%d", kind == VideoEncoder::jpeg ? "JPEG" : "H.264", format.first,
                        size.width(), size.height())
                        << kind << int(format.second) << size;
                }
            }
        }
    }

    // Encoded by one instance and decoded by another, as between two clients: the
    // size comes back (H.264 at the next even size) and so do the colours.
    void roundTrip()
    {
        QFETCH(int, kind);
        QFETCH(int, format);
        QFETCH(QSize, size);
        VideoEncoder sender, receiver;
        const QVideoFrame frame
            = syntheticFrame(QVideoFrame::PixelFormat(format), size.width(), size.height());
        QImage image;
        // The first pictures of a stream may come out of the decoder late: a few
        // frames, as a sender sends them.
        for (int i = 0; i < 3 && image.isNull(); ++i) {
            // Each pass must yield bytes, even while no picture has come back yet; a null image
            // counts as a failure only after the third pass.
            const QByteArray bytes = sender.encode(frame, kind);
            QVERIFY(!bytes.isEmpty());
            image = receiver.decode(bytes, kind);
        }
        QVERIFY(!image.isNull());
        // Adding 1 and clearing the lowest bit rounds up to even: 63x47 becomes 64x48, and 64x48
        // stays as it is.
        const QSize expected
            = kind == VideoEncoder::h264 ? QSize((size.width() + 1) & ~1, (size.height() + 1) & ~1) : size;
        QCOMPARE(image.size(), expected);
        QCOMPARE(image.format(), QImage::Format_RGB32);
        // The points lie in the middle of the quadrants, away from the borders where compression
        // mixes colours. They follow the source size, not the decoded one: for 63x47 they are at x
        // = 15 and 47, y = 11 and 35.
        for (const QPoint& at :
            {QPoint(size.width() / 4, size.height() / 4), QPoint(size.width() * 3 / 4, size.height() / 4),
                QPoint(size.width() / 4, size.height() * 3 / 4),
                QPoint(size.width() * 3 / 4, size.height() * 3 / 4)}) {
            const QRgb expectedColour = colourAt(at.x(), at.y(), size.width(), size.height());
            QVERIFY2(near(image.pixel(at), expectedColour),
                qPrintable(QStringLiteral("at %1,%2: %3 instead of %4")
                               .arg(at.x())
                               .arg(at.y())
                               .arg(image.pixel(at), 8, 16)
                               .arg(expectedColour, 8, 16)));
        }
    }

    void jpegIsQuality30()
    {
        VideoEncoder encoder;
        const QVideoFrame frame = syntheticFrame(QVideoFrame::Format_RGB32, 640, 480);
        const QByteArray bytes = encoder.encode(frame, VideoEncoder::jpeg);
        // FF D8 is the marker that opens a JPEG stream.
        QVERIFY(bytes.startsWith("\xff\xd8"));
        QByteArray expected;
        QBuffer buffer(&expected);
        buffer.open(QIODevice::WriteOnly);
        // The reference comes from the same frame through Qt's own JPEG writer at quality 30.
        // Comparing bytes pins the quality and the writer together, so a change of either that
        // alters the output fails here.
        QVERIFY(frame.image().save(&buffer, "JPG", 30));
        QCOMPARE(bytes, expected);
        QCOMPARE(encoder.decode(bytes, VideoEncoder::jpeg).size(), QSize(640, 480));
    }

    void unknownKindsGiveNothing()
    {
        VideoEncoder encoder;
        const QVideoFrame frame = syntheticFrame(QVideoFrame::Format_RGB32, 16, 16);
        QVERIFY(encoder.encode(frame, 2).isEmpty());
        // The bytes are a real JPEG picture, so the null result is owed to the kind and not to bad
        // input.
        QVERIFY(encoder.decode(encoder.encode(frame, VideoEncoder::jpeg), 2).isNull());
    }

    // An instance becomes an encoder at its first H.264 frame, is set up again
    // only when the format or size changes, and can never decode H.264.
    void encoderRoleLatch()
    {
        VideoEncoder encoder;
        qint64 mark = logEnd();
        const QVideoFrame frame = syntheticFrame(QVideoFrame::Format_RGB32, 64, 48);
        QVERIFY(!encoder.encode(frame, VideoEncoder::h264).isEmpty());
        QCOMPARE(logSince(&mark),
            QStringList({"VideoEncoder - Initializing encoder", "VideoEncoder - Initialized as encoder"}));
        QVERIFY(!encoder.encode(frame, VideoEncoder::h264).isEmpty());
        QCOMPARE(logSince(&mark), QStringList());
        // Only the size differs from the calls before, which is enough for a full new set-up with
        // both log lines.
        QVERIFY(
            !encoder.encode(syntheticFrame(QVideoFrame::Format_RGB32, 32, 32), VideoEncoder::h264).isEmpty());
        QCOMPARE(logSince(&mark),
            QStringList({"VideoEncoder - Initializing encoder", "VideoEncoder - Initialized as encoder"}));

        // The content of these bytes does not matter, as the role already taken stands in the way.
        // The attempt is logged before the refusal, and the checks below show that the role has
        // not changed.
        QVERIFY(encoder.decode(QByteArray(100, '\0'), VideoEncoder::h264).isNull());
        QCOMPARE(logSince(&mark),
            QStringList({"VideoEncoder - Initialising decoder",
                "VideoEncoder - Cannot initialise as decoder. It has already been initialised as encoder"}));
        QVERIFY(encoder.isEncoder());
        QVERIFY(!encoder.isDecoder());
        // JPEG works in every role.
        QVERIFY(!encoder.decode(encoder.encode(frame, VideoEncoder::jpeg), VideoEncoder::jpeg).isNull());
    }

    // The mirror case: an instance that has decoded H.264 answers a later H.264 encode with empty
    // bytes and a log line.
    void decoderRoleLatch()
    {
        VideoEncoder sender, decoder;
        const QByteArray bytes
            = sender.encode(syntheticFrame(QVideoFrame::Format_RGB32, 64, 48), VideoEncoder::h264);
        // Marked after the sender's work, whose own set-up lines would otherwise be in the list
        // compared below.
        qint64 mark = logEnd();
        QCOMPARE(decoder.decode(bytes, VideoEncoder::h264).size(), QSize(64, 48));
        QCOMPARE(logSince(&mark),
            QStringList({"VideoEncoder - Initialising decoder", "VideoEncoder - Initialized as decoder"}));
        QVERIFY(
            decoder.encode(syntheticFrame(QVideoFrame::Format_RGB32, 64, 48), VideoEncoder::h264).isEmpty());
        QCOMPARE(logSince(&mark),
            QStringList({"VideoEncoder - Initializing encoder",
                "VideoEncoder - Cannot initialise as encoder. It has already been initialised as decoder."}));
    }

    void unlistedFormatGivesNothing()
    {
        VideoEncoder encoder;
        // NV12 is a full luma plane plus half as many bytes of interleaved chroma: 64 * 48 * 3 / 2
        // = 4608.
        const int bytes = 64 * 48 * 3 / 2;
        QVideoFrame frame(bytes, QSize(64, 48), 64, QVideoFrame::Format_NV12);
        // The second pass shows that a failed set-up is tried again: the first line is logged
        // anew, and again no line follows to say that it succeeded.
        for (int i = 0; i < 2; ++i) {
            qint64 mark = logEnd();
            QVERIFY(encoder.encode(frame, VideoEncoder::h264).isEmpty());
            QCOMPARE(logSince(&mark), QStringList({"VideoEncoder - Initializing encoder"}));
        }
        QVERIFY(encoder.encode(QVideoFrame(), VideoEncoder::h264).isEmpty());
    }

    void emptyInputDecodesToNothing()
    {
        VideoEncoder encoder;
        QVERIFY(encoder.decode(QByteArray(), VideoEncoder::h264).isNull());
        QCOMPARE(encoder.lastImageWidth(), 0);
        QCOMPARE(encoder.lastImageHeight(), 0);
        QVERIFY(encoder.decode(QByteArray(), VideoEncoder::jpeg).isNull());
        QVERIFY(encoder.decode(QByteArray("not a picture"), VideoEncoder::jpeg).isNull());
    }

    // Each picture comes out of its own call, not one call later.
    void everyCallReturnsItsOwnPicture()
    {
        VideoEncoder sender, receiver;
        for (int i = 0; i < 15; ++i) {
            // The side cycles through 32, 34 and 36, so neighbouring pictures always differ in
            // size. A decoder running one call late would answer 32 when 34 was sent and fail.
            const int side = 32 + 2 * (i % 3);
            const QByteArray bytes
                = sender.encode(syntheticFrame(QVideoFrame::Format_RGB32, side, side), VideoEncoder::h264);
            QCOMPARE(receiver.decode(bytes, VideoEncoder::h264).size(), QSize(side, side));
            QCOMPARE(receiver.lastImageWidth(), side);
        }
    }

    // The sizes that a peer's bytes announce are checked before a picture of that
    // size is made.
    void oversizedPicturesAreRefused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("JPEG") << VideoEncoder::jpeg;
        QTest::newRow("H.264") << VideoEncoder::h264;
    }

    void oversizedPicturesAreRefused()
    {
        QFETCH(int, kind);
        VideoEncoder sender, receiver;
        // Only the width passes the limit, so the check must look at the sides and not just at the
        // area. The sender still encodes the picture; the refusal is the receiver's.
        const QVideoFrame frame
            = syntheticFrame(QVideoFrame::Format_RGB32, VideoEncoder::maxPictureSide + 4, 16);
        const QByteArray bytes = sender.encode(frame, kind);
        QVERIFY(!bytes.isEmpty());
        qint64 mark = logEnd();
        QVERIFY(receiver.decode(bytes, kind).isNull());
        QVERIFY2(logSince(&mark).join('\n').contains("out of bounds"), "no log line");
    }

    // A peer can send broken pictures as fast as the network carries them: each
    // kind of failure is logged naming the peer, once and then with a count at
    // most once a second, and FFmpeg's own complaints go to the log the same way
    // instead of standard error.
    void brokenPicturesFromAPeerAreCounted_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("JPEG") << VideoEncoder::jpeg << QByteArray("\xff\xd8\xff\xdb", 4);
        // The length is given because the bytes begin with zeros, where a plain C string would
        // end.
        QTest::newRow("H.264") << VideoEncoder::h264 << QByteArray("\x00\x00\x00\x01\x65", 5);
    }

    void brokenPicturesFromAPeerAreCounted()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, start);
        // The fixed seed gives the same broken pictures on every run.
        QRandomGenerator random(7);
        std::vector<QByteArray> pictures;
        for (int i = 0; i < 16; ++i) {
            QByteArray picture(1484, '\0');
            for (char& byte : picture)
                byte = char(random.bounded(256));
            // Overwrites the first bytes without changing the length, so what follows the start is
            // still noise.
            pictures.push_back(picture.replace(0, start.size(), start));
        }
        VideoEncoder receiver;
        receiver.setPeer(QStringLiteral("7"));
        qint64 mark = logEnd();
        QElapsedTimer decoding;
        decoding.start();
        constexpr int count = 400;
        for (int i = 0; i < count; ++i)
            QVERIFY(receiver.decode(pictures[size_t(i) % pictures.size()], kind).isNull());
        // Rounded up to whole seconds, so a run of 0.4 s counts as 1 and the limit below is never
        // built on zero.
        const qint64 seconds = decoding.elapsed() / 1000 + 1;
        // The counts come with the log's next ticks.
        QStringList lines;
        // The condition is evaluated again and again, and logSince moves the mark each time, so
        // the lines must be collected as they are read or they would be lost.
        QTRY_VERIFY_WITH_TIMEOUT(
            (lines += logSince(&mark), lines.join('\n').contains(" times in the last ")), 5000);
        QTest::qWait(2200);
        lines += logSince(&mark);

        QHash<QString, int> perKind;
        int failures = 0;
        for (const QString& line : qAsConst(lines)) {
            if (line.startsWith(QLatin1String("VideoEncoder - Initiali")))
                continue; // the decoder's set-up, once
            QVERIFY2(line.startsWith(QLatin1String("libav - "))
                    || line.contains(QLatin1String(" (from participant 7)")),
                qPrintable(line));
            if (!line.startsWith(QLatin1String("libav - ")))
                ++failures;
            // The kind: the line without its count, its numbers and FFmpeg's context address.
            QString key = line.section(QStringLiteral(" ("), 0, 0);
            // The hex form comes first in the pattern: with digits first, only the 0 of an address
            // would go and the rest would make each address a kind of its own.
            key.remove(QRegularExpression(QStringLiteral("0x[0-9a-f]+|\\d+")));
            ++perKind[key];
        }
        // Without this the limit below would also hold if no failure had been logged at all.
        QVERIFY(failures > 0);
        // With a run under one second a kind may have at most 1 + 3 = 4 lines, however many of the
        // 400 pictures failed that way.
        for (auto it = perKind.cbegin(); it != perKind.cend(); ++it)
            QVERIFY2(it.value() <= seconds + 3,
                qPrintable(
                    QStringLiteral("%1 lines in %2 s: %3").arg(it.value()).arg(seconds).arg(it.key())));
        qInfo("%d broken pictures in %lld s: %d lines logged", count, seconds, int(lines.size()));
    }
};

QTEST_MAIN(VideoEncoderTest)
#include "VideoEncoderTest.moc"
