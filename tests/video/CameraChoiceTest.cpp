/*
 * Checks, without a camera, which resolution, pixel format and frame rate are picked from the
 * lists a camera could offer, and what comes back when nothing fits. Qt Test runs a test slot once
 * for each row of the slot with the same name plus _data, and QFETCH reads the row's columns by
 * name and type. Two tests pass their result on: the chosen format goes into the name lookup, and
 * the chosen range into the calculation of frames per second.
 */
#include "video/CameraChoice.h"

#include <QtTest>

// addColumn and QFETCH need these list types known to Qt's meta-type system. The declarations have
// to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(QList<QSize>)
Q_DECLARE_METATYPE(QList<QVideoFrame::PixelFormat>)
Q_DECLARE_METATYPE(QList<QCamera::FrameRateRange>)

// How a camera's viewfinder settings are chosen from what it offers.
class CameraChoiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The size nearest to 640x480 wins, measured as the straight-line distance over width and
    // height, and one further away than 1920 is refused.
    void resolution_data()
    {
        QTest::addColumn<QList<QSize>>("offered");
        QTest::addColumn<QSize>("chosen");
        QTest::newRow("640x480 listed")
            << QList<QSize>{{1280, 720}, {640, 480}, {320, 240}} << QSize(640, 480);
        // 400 from 640x480 against 683.5.
        QTest::newRow("only 1280x720 and 320x240")
            << QList<QSize>{{1280, 720}, {320, 240}} << QSize(320, 240);
        // Both sizes are 40 away from 640x480. The next row swaps them, which shows that the
        // position in the list decides and not the larger size.
        QTest::newRow("a tie goes to the later one")
            << QList<QSize>{{600, 480}, {680, 480}} << QSize(680, 480);
        QTest::newRow("a tie, the other order") << QList<QSize>{{680, 480}, {600, 480}} << QSize(600, 480);
        // The differences 3200 and 1680 make a distance of about 3614, beyond 1920. The result is
        // the invalid QSize, the same as for an empty list.
        QTest::newRow("only 3840x2160") << QList<QSize>{{3840, 2160}} << QSize(-1, -1);
        // sqrt(1152² + 1536²) = 1920 exactly: still taken.
        QTest::newRow("exactly 1920 away") << QList<QSize>{{1792, 2016}} << QSize(1792, 2016);
        QTest::newRow("nothing offered") << QList<QSize>{} << QSize(-1, -1);
    }

    void resolution()
    {
        QFETCH(QList<QSize>, offered);
        QFETCH(QSize, chosen);
        QCOMPARE(CameraChoice::resolution(offered), chosen);
    }

    // Preference follows a fixed order, not the order offered: in the rows with several formats
    // the expected one stands behind another that is passed over.
    void pixelFormat_data()
    {
        QTest::addColumn<QList<QVideoFrame::PixelFormat>>("offered");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("name");
        QTest::newRow("UYVY before YUV420P")
            << QList<QVideoFrame::PixelFormat>{QVideoFrame::Format_YUV420P, QVideoFrame::Format_UYVY}
            << int(QVideoFrame::Format_UYVY) << "UYUV";
        QTest::newRow("YUYV first of all") << QList<QVideoFrame::PixelFormat>{QVideoFrame::Format_ARGB32,
            QVideoFrame::Format_UYVY, QVideoFrame::Format_YUYV}
                                           << int(QVideoFrame::Format_YUYV) << "YUYV";
        QTest::newRow("YUV420P") << QList<QVideoFrame::PixelFormat>{QVideoFrame::Format_YUV420P}
                                 << int(QVideoFrame::Format_YUV420P) << "YUV420P";
        // Being chosen and having a name are separate: ARGB32 is picked here although its name
        // reads "Not supported". Format_Invalid gets the same text, so the name cannot tell
        // whether a choice was made.
        QTest::newRow("ARGB32 has no name")
            << QList<QVideoFrame::PixelFormat>{QVideoFrame::Format_NV12, QVideoFrame::Format_ARGB32}
            << int(QVideoFrame::Format_ARGB32) << "Not supported";
        QTest::newRow("only NV12") << QList<QVideoFrame::PixelFormat>{QVideoFrame::Format_NV12}
                                   << int(QVideoFrame::Format_Invalid) << "Not supported";
        QTest::newRow("nothing offered")
            << QList<QVideoFrame::PixelFormat>{} << int(QVideoFrame::Format_Invalid) << "Not supported";
    }

    void pixelFormat()
    {
        QFETCH(QList<QVideoFrame::PixelFormat>, offered);
        QFETCH(int, chosen);
        QFETCH(QString, name);
        const QVideoFrame::PixelFormat format = CameraChoice::pixelFormat(offered);
        QCOMPARE(int(format), chosen);
        QCOMPARE(CameraChoice::pixelFormatName(format), name);
    }

    // The lookup also knows formats that the rows above never choose, and falls back to "Not
    // supported" for others such as RGB32.
    void pixelFormatNames_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::newRow("YUV444") << int(QVideoFrame::Format_YUV444) << "YUV444";
        QTest::newRow("Jpeg") << int(QVideoFrame::Format_Jpeg) << "Jpeg";
        QTest::newRow("RGB32") << int(QVideoFrame::Format_RGB32) << "Not supported";
    }

    void pixelFormatNames()
    {
        QFETCH(int, format);
        QFETCH(QString, name);
        QCOMPARE(CameraChoice::pixelFormatName(QVideoFrame::PixelFormat(format)), name);
    }

    // The range with the greatest maximum is taken, and the frames per second are the middle of
    // it, cut to a whole number. In a tie the first range wins, the reverse of the rule for
    // resolutions.
    void frameRate_data()
    {
        using Range = QCamera::FrameRateRange;
        QTest::addColumn<QList<QCamera::FrameRateRange>>("offered");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<int>("fps");
        // The first range reaches the greatest maximum; int(22.5).
        QTest::newRow("first of a tie")
            << QList<Range>{Range(15, 30), Range(5, 30), Range(30, 30)} << 15.0 << 30.0 << 22;
        // (5 + 30) / 2 = 17.5 is cut to 17. The row above expects 22, so picking its second range
        // would be noticed.
        QTest::newRow("5 to 30") << QList<Range>{Range(5, 30)} << 5.0 << 30.0 << 17;
        QTest::newRow("30 to 30") << QList<Range>{Range(30, 30)} << 30.0 << 30.0 << 30;
        // The minimum plays no part in the choice: 10 to 60 beats 30 to 30 and gives 35.
        QTest::newRow("the greatest maximum")
            << QList<Range>{Range(1, 15), Range(10, 60), Range(30, 30)} << 10.0 << 60.0 << 35;
        // An empty list yields a range of 0 to 0, and so 0 frames per second.
        QTest::newRow("nothing offered") << QList<Range>{} << 0.0 << 0.0 << 0;
    }

    void frameRate()
    {
        QFETCH(QList<QCamera::FrameRateRange>, offered);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(int, fps);
        const QCamera::FrameRateRange range = CameraChoice::frameRateRange(offered);
        QCOMPARE(range.minimumFrameRate, minimum);
        QCOMPARE(range.maximumFrameRate, maximum);
        QCOMPARE(CameraChoice::framesPerSecond(range), fps);
    }
};

QTEST_GUILESS_MAIN(CameraChoiceTest)
#include "CameraChoiceTest.moc"
