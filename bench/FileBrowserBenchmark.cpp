// The recordings page opening a long recording: how long the GUI thread goes
// without turning its event loop (a 5 ms heartbeat timer measures the longest
// gap) while the page lists the folder, selects the recording and draws its
// waveform, how long until the waveform is there, and how much the process's
// peak memory grows. For comparison, the whole-file load that AudioFile::load
// does on its caller's thread, on a shorter recording.
//
// Run under Xvfb (the page is a real window), with a private HOME: the
// recordings are written into its documents folder and removed afterwards.
#include "app/Controller.h"
#include "recording/AudioFile.h"
#include "recording/FileManager.h"
#include "support/RecordingFolderDouble.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            return parts.size() >= 2 ? parts[1].toDouble() / 1024.0 : 0;
        }
    }
    return 0;
}

// The longest gap between two turns of the event loop while it runs.
class Heartbeat : public QObject
{
public:
    Heartbeat()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 gap = sinceLast.restart();
            longest = std::max(longest, gap);
            if (gap > 100)
                std::fprintf(
                    stderr, "stall of %lld ms ending %lld ms after the start\n", gap, sinceStart.elapsed());
        });
        sinceLast.start();
        sinceStart.start();
        timer.start();
    }

    qint64 longest = 0;

private:
    QTimer timer;
    QElapsedTimer sinceLast;
    QElapsedTimer sinceStart;
};

// A recording of that length, written once into a folder beside the recordings.
QString recording(int seconds)
{
    const QString staging = FileManager::folderPath(QStringLiteral("Staging"));
    const QString path = QDir(staging).filePath(QStringLiteral("Session of %1 s.wav").arg(seconds));
    if (!QFileInfo::exists(path) && !RecordingFolderDouble::writeSine(path, qint64(seconds) * 48000, 2, 440))
        return QString();
    return path;
}

void runFor(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The page is made with a short recording in the folder, which it selects and
// draws (so that the renderer has built what a waveform needs: with software
// rendering under the sanitizers that alone takes seconds); then the long
// recording arrives in the folder (renamed into it, as a finished recording
// would), the page selects it as a click would, and from then on the GUI
// thread is watched until its waveform is drawn.
void openLongRecording(benchmark::State& state)
{
    const QString staged = recording(int(state.range(0)));
    const QString folder = FileManager::folderPath(QStringLiteral("Recordings"));
    const QString warmUp = QDir(folder).filePath(QStringLiteral("A short take.wav"));
    if (staged.isEmpty() || !RecordingFolderDouble::writeSine(warmUp, 48000, 2, 440)) {
        state.SkipWithError("cannot write the recordings");
        return;
    }
    const QString path = QDir(folder).filePath(QFileInfo(staged).fileName());
    for (auto _ : state) {
        const double before = statusMb("VmRSS");
        Controller controller;
        QQuickView view;
        view.rootContext()->setContextProperty(QStringLiteral("controller"), &controller);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1200, 700);
        view.setSource(QUrl(QStringLiteral("qrc:/qml/FileBrowser.qml")));
        view.show();
        QObject* page = view.rootObject();
        auto* file = page ? page->property("audioFile").value<QObject*>() : nullptr;
        if (!file) {
            state.SkipWithError("the page did not load");
            return;
        }
        QElapsedTimer cold;
        cold.start();
        while (file->property("loading").toBool() || file->property("frames").toInt() == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        runFor(3000);
        // The peak is counted from here on.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const double pageMb = statusMb("VmRSS");

        Heartbeat heartbeat;
        QElapsedTimer elapsed;
        elapsed.start();
        if (!QFile::rename(staged, path)) {
            state.SkipWithError("cannot move the recording into the folder");
            return;
        }
        while (page->property("list").value<QObject*>()->property("count").toInt() < 2)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QMetaObject::invokeMethod(page, "select", Q_ARG(QVariant, 1));
        while (file->property("loading").toBool()
            || file->property("name").toString() != QFileInfo(path).fileName())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 loadMs = elapsed.elapsed();
        // A few more frames with the waveform drawn.
        runFor(500);
        state.counters["waveform_ready_s"] = double(loadMs) / 1000.0;
        state.counters["longest_gui_stall_ms"] = double(heartbeat.longest);
        state.counters["page_rss_MB"] = pageMb - before;
        state.counters["peak_rss_growth_MB"] = statusMb("VmHWM") - pageMb;
        state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
        state.counters["overview_frames"] = file->property("frames").toDouble();
        QFile::rename(path, staged);
    }
    QFile::remove(warmUp);
}
BENCHMARK(openLongRecording)->Arg(5)->Arg(3600)->ArgName("seconds")->Iterations(1)->Unit(benchmark::kSecond);

// The overview alone, read while the GUI thread's event loop is watched.
void overviewOnly(benchmark::State& state)
{
    const QString path = recording(int(state.range(0)));
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    for (auto _ : state) {
        AudioFile file;
        Heartbeat heartbeat;
        QElapsedTimer elapsed;
        elapsed.start();
        file.loadOverview(path);
        while (file.loading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.counters["overview_s"] = double(elapsed.elapsed()) / 1000.0;
        state.counters["longest_gui_stall_ms"] = double(heartbeat.longest);
    }
}
BENCHMARK(overviewOnly)->Arg(3600)->ArgName("seconds")->Iterations(1)->Unit(benchmark::kSecond);

// What a whole load costs the thread that calls it (the page did this before).
void wholeLoadOnTheCallersThread(benchmark::State& state)
{
    const QString path = recording(int(state.range(0)));
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    for (auto _ : state) {
        const double before = statusMb("VmRSS");
        AudioFile file;
        file.setSampleRate(48000);
        QElapsedTimer elapsed;
        elapsed.start();
        file.load(path);
        state.counters["caller_blocked_ms"] = double(elapsed.elapsed());
        state.counters["held_MB"] = statusMb("VmRSS") - before;
        state.counters["peak_rss_growth_MB"] = statusMb("VmHWM") - before;
    }
}
BENCHMARK(wholeLoadOnTheCallersThread)->Arg(120)->ArgName("seconds")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // Everything the client stores goes to a private home.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
