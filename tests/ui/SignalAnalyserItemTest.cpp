// The signal scope without a window: the mono mix it keeps (wrapping, not
// clipping), the line strip that updatePaintNode builds from it, the repaint
// timer and a bufferSize from outside.
#include "ui/SignalAnalyserItem.h"

#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

namespace {
// Feeds blocks of 16-bit stereo samples into a signal scope and checks the stored mono mix, the
// vertices built from it, and its reactions to property changes. The subclass makes the protected
// updatePaintNode callable, so drawing is tested by calling it directly, with no window or scene
// graph. Samples go in through addSamples and are read back either with samples() or as a line
// strip from paintNode. Every test builds its own scope, so the tests do not depend on their
// order. The last one shares a scope between two threads and must join the feeder before the scope
// goes away.
class Scope : public SignalAnalyserItem
{
public:
    using SignalAnalyserItem::updatePaintNode;
    // With no scene graph to own it, a newly built node belongs to the caller. Passing the
    // previous node back updates it in place.
    QSGGeometryNode* paintNode(QSGNode* old = nullptr)
    {
        return static_cast<QSGGeometryNode*>(updatePaintNode(old, nullptr));
    }
};

// frames of stereo: left and right of frame i are both value(i).
template <typename F> std::vector<int16_t> stereo(int frames, F value)
{
    std::vector<int16_t> samples(size_t(2 * frames));
    for (int i = 0; i < frames; ++i)
        samples[size_t(2 * i)] = samples[size_t(2 * i + 1)] = int16_t(value(i));
    return samples;
}
} // namespace

class SignalAnalyserItemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs mixOfInputAndOutput once per row. The column names and types must match its
    // QFETCH lines.
    void mixOfInputAndOutput_data()
    {
        QTest::addColumn<int>("inL");
        QTest::addColumn<int>("inR");
        QTest::addColumn<int>("outL");
        QTest::addColumn<int>("outR");
        QTest::addColumn<int>("stored");
        // Each pair averages to 32767; their sum 65534 does not fit 16 bits and becomes 65534 -
        // 65536 = -2.
        QTest::newRow("four full-scale samples wrap") << 32767 << 32767 << 32767 << 32767 << -2;
        // -3 / 2 gives -1 and 3 / 2 gives 1, so the sum is 0; rounding down would give -2 + 1 =
        // -1.
        QTest::newRow("halves truncate toward zero") << -3 << 0 << 2 << 1 << 0;
        QTest::newRow("negative full scale wraps") << -32768 << -32768 << -32768 << -32768 << 0;
        // Input and output are halved separately: 150 + (-101 / 2 = -50) = 100. Halving the total
        // of 199 once would give 99.
        QTest::newRow("plain") << 100 << 200 << -50 << -51 << 100;
    }

    void mixOfInputAndOutput()
    {
        QFETCH(int, inL);
        QFETCH(int, inR);
        QFETCH(int, outL);
        QFETCH(int, outR);
        QFETCH(int, stored);
        SignalAnalyserItem scope;
        const int16_t input[] = {int16_t(inL), int16_t(inR)};
        const int16_t output[] = {int16_t(outL), int16_t(outR)};
        scope.addSamples(input, output, 1);
        QCOMPARE(scope.samples(), std::vector<int16_t>{int16_t(stored)});
    }

    // 1500 frames in blocks of 128 (and one large block) leave the last 1024.
    void keepsTheNewestBufferSize()
    {
        for (int blockFrames : {128, 1500}) {
            SignalAnalyserItem scope;
            // Equal channels over a silent output mix to i itself, so a stored value tells which
            // frame it came from.
            const std::vector<int16_t> input = stereo(1500, [](int i) { return i; });
            const std::vector<int16_t> silence(2 * 1500, 0);
            for (int done = 0; done < 1500; done += blockFrames) {
                // 1500 is not a multiple of 128: eleven full blocks cover 1408 frames and the last
                // one carries 92.
                const int n = std::min(blockFrames, 1500 - done);
                scope.addSamples(input.data() + 2 * done, silence.data(), n);
            }
            const std::vector<int16_t> kept = scope.samples();
            QCOMPARE(int(kept.size()), 1024);
            // The oldest frame left is 1500 - 1024 = 476.
            for (int i = 0; i < 1024; ++i)
                QCOMPARE(int(kept[size_t(i)]), 476 + i);
        }
    }

    void bufferSizeChangesKeepTheNewest()
    {
        SignalAnalyserItem scope;
        QSignalSpy spy(&scope, &SignalAnalyserItem::bufferSizeChanged);
        const std::vector<int16_t> input = stereo(100, [](int i) { return i; });
        const std::vector<int16_t> silence(200, 0);
        scope.addSamples(input.data(), silence.data(), 100);
        scope.setBufferSize(10);
        scope.setBufferSize(10);
        // Setting the same size again still emits the signal.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(scope.samples().front(), int16_t(90));
        // Growing keeps the ten samples already held, so five more make 15 rather than filling up
        // to 50.
        scope.setBufferSize(50);
        scope.addSamples(input.data(), silence.data(), 5);
        const std::vector<int16_t> kept = scope.samples();
        QCOMPARE(int(kept.size()), 15);
        // The last old sample, 99, sits directly before the first new one, 0.
        QCOMPARE(kept[9], int16_t(99));
        QCOMPARE(kept[10], int16_t(0));
    }

    // A bufferSize from outside allocates within bounds; 0 keeps nothing.
    void bufferSizeFromOutside()
    {
        Scope scope;
        scope.setBufferSize(std::numeric_limits<int>::max());
        QCOMPARE(scope.bufferSize(), SignalAnalyserItem::maxBufferSize);
        scope.setBufferSize(-5);
        QCOMPARE(scope.bufferSize(), 0);
        const std::vector<int16_t> block(256, 1000);
        scope.addSamples(block.data(), block.data(), 128);
        QVERIFY(scope.samples().empty());
        // An empty buffer still yields a node, with no vertices in it.
        std::unique_ptr<QSGGeometryNode> node(scope.paintNode());
        QCOMPARE(node->geometry()->vertexCount(), 0);
    }

    // x = i × (W / n); y = H / 2 + s / 32767 × H, clamped to the item: half of
    // full scale reaches the edge, positive samples go down.
    void lineStripGeometry()
    {
        Scope scope;
        scope.setSize(QSizeF(100, 30));
        std::unique_ptr<QSGGeometryNode> node(scope.paintNode());
        QCOMPARE(node->geometry()->vertexCount(), 0); // nothing before samples arrive
        QCOMPARE(node->geometry()->drawingMode(), uint(QSGGeometry::DrawLineStrip));
        QCOMPARE(node->geometry()->lineWidth(), 1.0f);
        QCOMPARE(static_cast<QSGFlatColorMaterial*>(node->material())->color(), QColor(Qt::white));

        const int16_t values[] = {0, 16384, -16384, 32767, -32768, 8192, -8192, 100};
        const std::vector<int16_t> input = stereo(8, [&](int i) { return values[i]; });
        const std::vector<int16_t> silence(16, 0);
        scope.addSamples(input.data(), silence.data(), 8);
        scope.setColor(QColor(Qt::green));
        QSGGeometryNode* same = scope.paintNode(node.get());
        QCOMPARE(same, node.get()); // updated in place
        QCOMPARE(static_cast<QSGFlatColorMaterial*>(node->material())->color(), QColor(Qt::green));
        QSGGeometry* geometry = node->geometry();
        QCOMPARE(geometry->vertexCount(), 8);
        const QSGGeometry::Point2D* v = geometry->vertexDataAsPoint2D();
        // 16384 gives 15 + 15.0005, just past the edge, and is clamped to 30. The zeros must match
        // exactly, because QCOMPARE's float tolerance is relative.
        const float expectedY[] = {
            15, 30, 0, 30, 0, 15 + 8192 / 32767.0f * 30, 15 - 8192 / 32767.0f * 30, 15 + 100 / 32767.0f * 30};
        // The step is 100 / 8 = 12.5, so the last point lies at 87.5, not at the right edge.
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(v[i].x, 12.5f * i);
            QCOMPARE(v[i].y, expectedY[i]);
        }

        scope.clear();
        scope.paintNode(node.get());
        QCOMPARE(node->geometry()->vertexCount(), 0);
    }

    void updatePeriodRunsTheTimer()
    {
        SignalAnalyserItem scope;
        QSignalSpy spy(&scope, &SignalAnalyserItem::updatePeriodChanged);
        QCOMPARE(scope.updatePeriod(), 30.0f);
        scope.setUpdatePeriod(12.7f);
        // The fraction is dropped when the period is set: 12.7 reads back as 12.
        QCOMPARE(scope.updatePeriod(), 12.0f);
        scope.setUpdatePeriod(12.7f);
        QCOMPARE(spy.count(), 2);
        scope.setUpdatePeriod(0.2f); // reads as 0; the timer still waits a millisecond
        QCOMPARE(scope.updatePeriod(), 0.0f);
    }

    // The audio thread feeds while the render side draws and the GUI side
    // clears and resizes; the render side never waits.
    void feedingWhileDrawing()
    {
        Scope scope;
        scope.setSize(QSizeF(200, 30));
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            const std::vector<int16_t> block = stereo(128, [](int i) { return i * 100; });
            while (!stop.load())
                scope.addSamples(block.data(), block.data(), 128);
        });
        std::unique_ptr<QSGNode> node;
        for (int i = 0; i < 2000; ++i) {
            QSGNode* next = scope.paintNode(static_cast<QSGGeometryNode*>(node.get()));
            // Resetting a unique_ptr to the pointer it already holds would delete the node and
            // leave it dangling.
            if (next != node.get())
                node.reset(next);
            if (i % 100 == 0)
                scope.clear();
            // Sizes run from 256 to 2056, so the buffer grows while the other thread is adding to
            // it.
            if (i % 300 == 0)
                scope.setBufferSize(256 + i);
        }
        // The feeder loops until it sees this flag, so join would never return without it. The
        // check comes after the join because a failing QVERIFY returns at once, and destroying a
        // joinable thread ends the program.
        stop = true;
        audio.join();
        QVERIFY(node);
    }
};

QTEST_MAIN(SignalAnalyserItemTest)
#include "SignalAnalyserItemTest.moc"
