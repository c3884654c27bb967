// The waveform view without a window: the lines node that updatePaintNode
// builds (4 × W + 4 vertices, one sample every step frames on even columns,
// the halved colour of the centre lines, mono unclamped and stereo clamped)
// and widths and files from outside.
#include "ui/WaveformView.h"

#include "recording/AudioFile.h"

#include <QFile>
#include <QSGGeometryNode>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sndfile.h>
#include <vector>

namespace {
// The using declaration lifts updatePaintNode to public, so the tests can call it directly with no
// window or render loop.
class View : public WaveformView
{
public:
    using WaveformView::updatePaintNode;
    // With no old node passed in, nothing is reused from an earlier call, and the caller owns the
    // result. A null return becomes an empty pointer, which widthsFromOutside counts as "no node".
    // The static_cast holds as long as the view returns a QSGGeometryNode.
    std::unique_ptr<QSGGeometryNode> paintNode()
    {
        return std::unique_ptr<QSGGeometryNode>(
            static_cast<QSGGeometryNode*>(updatePaintNode(nullptr, nullptr)));
    }
};

using Vertex = QSGGeometry::ColoredPoint2D;

// Samples are interleaved and stored as floats, so loading does not meet integer rounding. False
// means that the file could not be opened or was written short.
bool writeFloatWav(const QString& path, int channels, const std::vector<float>& samples)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    // libsndfile counts frames here, not single samples: 600 floats in two channels are 300
    // frames.
    const sf_count_t frames = sf_count_t(samples.size()) / channels;
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    // Closing completes the header and flushes the data, so it has to happen before rampFile loads
    // the same path.
    sf_close(file);
    return written;
}

// Compares the two vertices of one line, ends and colour. A failing QCOMPARE leaves this helper
// only: the test is marked as failed, but its caller carries on with the next line.
void expectLine(const Vertex* v, float x1, float y1, float x2, float y2, QRgb colour)
{
    QCOMPARE(v[0].x, x1);
    QCOMPARE(v[0].y, y1);
    QCOMPARE(v[1].x, x2);
    QCOMPARE(v[1].y, y2);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(qRgba(v[i].r, v[i].g, v[i].b, v[i].a), colour);
}

// Vertices that carry no line must be zero in position and colour. Such a pair is a transparent
// line of no length, so the unused tail of the node draws nothing.
bool allZero(const Vertex* v, int count)
{
    for (int i = 0; i < count; ++i)
        if (v[i].x != 0 || v[i].y != 0 || v[i].r || v[i].g || v[i].b || v[i].a)
            return false;
    return true;
}
} // namespace

class WaveformViewTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;

    // A file of frames frames whose left sample rises with the frame index and
    // whose right sample is its negative times rightScale.
    std::unique_ptr<AudioFile> rampFile(int frames, int channels, float rightScale = 1.0f)
    {
        std::vector<float> samples;
        for (int i = 0; i < frames; ++i) {
            // Counting from i + 1 keeps frame 0 from being silent and makes the last left sample
            // exactly 1: 100 frames run from 0.01 to 1.
            samples.push_back(float(i + 1) / float(frames));
            if (channels == 2)
                samples.push_back(-rightScale * float(i + 1) / float(frames));
        }
        // rightScale is not part of the name, so a second call with the same frames and channels
        // writes over the first file.
        const QString path = folder.filePath(QStringLiteral("ramp-%1-%2.wav").arg(frames).arg(channels));
        if (!writeFloatWav(path, channels, samples))
            return nullptr;
        auto file = std::make_unique<AudioFile>();
        // The same rate as writeFloatWav puts in the header, so that file and loader agree.
        file->setSampleRate(48000);
        if (!file->load(path))
            return nullptr;
        return file;
    }

private Q_SLOTS:
    void withoutAFile_data()
    {
        QTest::addColumn<bool>("centreLine");
        QTest::newRow("centre line") << true;
        QTest::newRow("nothing") << false;
    }

    void withoutAFile()
    {
        QFETCH(bool, centreLine);
        View view;
        // The half pixel shows two uses of the width: the vertex count takes whole columns, 300,
        // while the centre line runs to 300.5.
        view.setSize(QSizeF(300.5, 40));
        view.setColor(QColor(200, 100, 50, 255));
        view.setShowCenterLine(centreLine);
        auto node = view.paintNode();
        QSGGeometry* geometry = node->geometry();
        QCOMPARE(geometry->vertexCount(), 4 * 300 + 4);
        QCOMPARE(geometry->drawingMode(), uint(QSGGeometry::DrawLines));
        const Vertex* v = geometry->vertexDataAsColoredPoint2D();
        // One centre line at half the height, in the full colour, fills the first two vertices.
        // Without it the node keeps its size and is zero throughout, because the count follows the
        // width and not what is drawn.
        if (centreLine) {
            expectLine(v, 0, 20, 300.5f, 20, qRgba(200, 100, 50, 255));
            QVERIFY(allZero(v + 2, geometry->vertexCount() - 2));
        } else {
            QVERIFY(allZero(v, geometry->vertexCount()));
        }
    }

    // 48000 stereo frames in 300 pixels: step 160, bars at x = 0, 2, … 298
    // from frames 0, 320, 640 …; centre lines at H / 4 and 3H / 4 in the
    // halved colour, whatever showCenterLine says.
    void stereoStep()
    {
        std::unique_ptr<AudioFile> file = rampFile(48000, 2);
        QVERIFY(file);
        QCOMPARE(file->frames(), 48000);
        View view;
        view.setSize(QSizeF(300, 80));
        // Odd components show that halving rounds down: 255, 201 and 3 become 127, 100 and 1.
        // Alpha is halved too.
        view.setColor(QColor(255, 201, 3, 255));
        view.setShowCenterLine(false);
        view.setFile(file.get());
        auto node = view.paintNode();
        const Vertex* v = node->geometry()->vertexDataAsColoredPoint2D();
        QCOMPARE(node->geometry()->vertexCount(), 1204);
        const QRgb colour = qRgba(255, 201, 3, 255);
        expectLine(v, 0, 20, 300, 20, qRgba(127, 100, 1, 127));
        expectLine(v + 2, 0, 60, 300, 60, qRgba(127, 100, 1, 127));
        // Four vertices of centre lines come first, then four for each bar: two for the left lane,
        // two for the right. Bar k stands at column 2k and shows frame 2k × 160, so bar 149 is at
        // x = 298 with frame 47680.
        for (int k = 0; k < 150; ++k) {
            float l = 0;
            float r = 0;
            file->sampleAt(qint64(k) * 320, &l, &r);
            const float x = float(2 * k);
            const Vertex* bar = v + 4 + 4 * k;
            // A lane reaches 20 to either side of its centre line: a left sample of 0.5 runs from
            // y = 30 to y = 10. The negative right samples turn their line the other way up.
            expectLine(bar, x, 20 + l * 20, x, 20 - l * 20, colour);
            expectLine(bar + 2, x, 60 + r * 20, x, 60 - r * 20, colour);
        }
        float l = 0;
        float r = 0;
        file->sampleAt(320 * 149, &l, &r);
        QVERIFY(std::fabs(l - float(320 * 149 + 1) / 48000.0f) < 1e-4f); // the frame, not a neighbour
        // Bars are packed without gaps for the odd columns, so 4 + 4 × 150 = 604 vertices are used
        // and the other 600 stay zero.
        QVERIFY(allZero(v + 604, 1204 - 604));
    }

    // A file shorter than the item is wide: step 0, frame 0 in every column.
    void shortFileStepZero()
    {
        std::unique_ptr<AudioFile> file = rampFile(100, 1);
        QVERIFY(file);
        View view;
        view.setSize(QSizeF(300, 40));
        view.setFile(file.get());
        auto node = view.paintNode();
        const Vertex* v = node->geometry()->vertexDataAsColoredPoint2D();
        float first = 0;
        float unused = 0;
        file->sampleAt(0, &first, &unused);
        // Mono has one centre line, hence bars from vertex 2 with two vertices each. Frame 0 holds
        // 0.01, which gives 20.2 to 19.8 in all 150 bars. No colour was set, so white is the
        // view's default.
        for (int k = 0; k < 150; ++k)
            expectLine(v + 2 + 2 * k, float(2 * k), 20 + first * 20, float(2 * k), 20 - first * 20,
                qRgba(255, 255, 255, 255));
    }

    // Mono samples above 1 leave the item; stereo ones are clamped to 1.
    void clamping()
    {
        // 300 frames on 300 columns make the step 1, so bar 149 at column 298 shows frame 298.
        // That is why the samples are changed there: frame 299 would fall on an odd column, which
        // has no bar.
        std::unique_ptr<AudioFile> mono = rampFile(300, 1);
        std::unique_ptr<AudioFile> stereo = rampFile(300, 2, 0.5f);
        QVERIFY(mono && stereo);
        // The loudest sample is ±1 after loading; scale one past it by hand.
        const_cast<std::vector<float>&>(mono->leftSamples())[298] = 1.2f;
        const_cast<std::vector<float>&>(stereo->leftSamples())[298] = 1.2f;
        const_cast<std::vector<float>&>(stereo->rightSamples())[298] = -3.0f;
        View view;
        view.setSize(QSizeF(300, 40));
        view.setFile(mono.get());
        auto node = view.paintNode();
        const Vertex* bar = node->geometry()->vertexDataAsColoredPoint2D() + 2 + 2 * 149;
        // 1.2 × 20 = 24 around the middle at 20 gives 44 and -4, both outside the height of 40.
        QCOMPARE(bar[0].y, 20 + 1.2f * 20);
        QCOMPARE(bar[1].y, 20 - 1.2f * 20);

        view.setFile(stereo.get());
        // The assignment deletes the mono node, and bar pointed into its vertices, so bar must be
        // fetched again before it is used.
        node = view.paintNode();
        bar = node->geometry()->vertexDataAsColoredPoint2D() + 4 + 4 * 149;
        // With a quarter height q = 10 the left lane is centred at 10, and 1.2 clamped to 1 gives
        // 20 and 0.
        QCOMPARE(bar[0].y, 20.0f);
        QCOMPARE(bar[1].y, 0.0f);
        QCOMPARE(bar[2].y, 20.0f); // right lane: 3q + r × q with r clamped to -1
        QCOMPARE(bar[3].y, 40.0f);
    }

    // Widths from outside: no division by zero, a bounded node, or no node.
    void widthsFromOutside_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("vertices"); // -1: no node
        QTest::newRow("zero") << 0.0 << 4;
        QTest::newRow("under one pixel") << 0.4 << 4;
        // Unlike zero width, which still yields the four centre line vertices, a negative width
        // yields no node.
        QTest::newRow("negative") << -3.0 << -1;
        QTest::newRow("huge") << 1e12 << 4 * WaveformView::maxColumns + 4;
        // NaN compares false with any bound, so a plain test for a negative width would not catch
        // it.
        QTest::newRow("no number") << qQNaN() << -1;
    }

    void widthsFromOutside()
    {
        QFETCH(double, width);
        QFETCH(int, vertices);
        std::unique_ptr<AudioFile> file = rampFile(48000, 2);
        AudioFile empty;
        // A loaded file, one never loaded and none at all must give the same count, since the
        // width alone decides it. The cast is needed because the elements of the braced list must
        // share one type.
        for (AudioFile* shown : {file.get(), &empty, static_cast<AudioFile*>(nullptr)}) {
            View view;
            view.setSize(QSizeF(width, 40));
            view.setFile(shown);
            auto node = view.paintNode();
            QCOMPARE(node ? node->geometry()->vertexCount() : -1, vertices);
        }
    }

    void fileAndTimer()
    {
        View view;
        QSignalSpy file(&view, &WaveformView::fileChanged);
        QSignalSpy refresh(&view, &WaveformView::autoRefreshChanged);
        view.setAutoRefresh(true);
        view.setAutoRefresh(true);
        QVERIFY(view.refreshing());
        view.setAutoRefresh(false);
        QVERIFY(!view.refreshing());
        // Three calls, three signals: the second call changes nothing and is announced all the
        // same.
        QCOMPARE(refresh.count(), 3);
        {
            AudioFile gone;
            view.setFile(&gone);
        }
        QCOMPARE(view.file(), nullptr); // a destroyed file is no file
        // The one signal is from setFile; the destruction of the file adds none.
        QCOMPARE(file.count(), 1);
        view.setSize(QSizeF(10, 10));
        // Painting after the file is gone must not touch it; ten columns give 4 × 10 + 4 = 44
        // vertices.
        QCOMPARE(view.paintNode()->geometry()->vertexCount(), 44);
    }
};

QTEST_MAIN(WaveformViewTest)
#include "WaveformViewTest.moc"
