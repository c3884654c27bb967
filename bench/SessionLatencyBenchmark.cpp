// One-way audio latency of a real two-person session on this machine: two
// tarvane-headless clients meet through the loopback service double, each on
// devices of its own (see tests/support/LatencyRig.h), on the private
// PulseAudio server and on the JACK server with the dummy driver at 128
// frames. For 60 s (or --duration=SECONDS) each client's input gets a 1 ms
// impulse every 3 s (the two directions half a period apart); the rig records
// the sender's input and the receiver's output on one clock. Prints, per server
// and direction, the median, the 90th percentile, the spread between the
// directions and the slope of the latency over the run (least squares, ms per
// minute), plus each client's processor time as a share of one core. For each
// 5-minute slice of the run it prints the median each way, and for each minute
// the short reads and the highest receive margin each client logged.
//
// It starts its own sound servers unless PULSE_SERVER and JACK_DEFAULT_SERVER
// name running ones. Run it from the build folder of a release build:
//   bench/bench_SessionLatencyBenchmark [--duration=SECONDS] [--benchmark_filter=server:1]
// (server:0 is PulseAudio, server:1 JACK). A long run on a loaded machine, for
// example: taskset -c 0,1 bench/bench_SessionLatencyBenchmark --duration=1800
// --benchmark_filter=server:1, beside a build pinned to the same two cores.
#include "support/FakeStunServer.h"
#include "support/HeadlessMeeting.h"
#include "support/LatencyRig.h"
#include "support/fakeservice/FakeService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace {

int seconds = 60; // --duration
constexpr int period = 3;
constexpr int sliceSeconds = 300;
const int rate = LatencyRig::rate;

// Runs the event loop until condition holds or ms pass; whether it holds.
bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Clock ticks of processor time (user and system) a process has used.
long long cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QString text = QString::fromLatin1(stat.readAll());
    const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// Least-squares slope of the values against their index, in ms per minute.
double slopePerMinute(const std::vector<double>& values)
{
    const size_t n = values.size();
    if (n < 2)
        return NAN;
    const double meanX = double(n - 1) / 2;
    const double meanY = std::accumulate(values.begin(), values.end(), 0.0) / double(n);
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < n; ++i) {
        sxy += (double(i) - meanX) * (values[i] - meanY);
        sxx += (double(i) - meanX) * (double(i) - meanX);
    }
    return sxy / sxx * (60.0 / period);
}

// Follows a client's log as it grows: the short reads its audio path counted
// and the highest receive margin it reported, per minute of the run.
struct ReceiveLog
{
    QString path;
    qint64 offset = 0;
    std::vector<int> shortReads;
    std::vector<int> margins;

    explicit ReceiveLog(const QString& logPath)
        : path(logPath)
    {
        QFile log(path);
        offset = log.size(); // only what the run adds
    }

    void poll(int minute)
    {
        QFile log(path);
        if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
            return;
        const QByteArray added = log.readAll();
        const int complete = added.lastIndexOf('\n') + 1;
        offset += complete;
        if (size_t(minute) >= shortReads.size()) {
            shortReads.resize(size_t(minute) + 1, 0);
            margins.resize(size_t(minute) + 1, 0);
        }
        static const QRegularExpression counts(
            QStringLiteral("(\\d+) blocks dropped, (\\d+) blocks short; margin (\\d+) blocks"));
        auto match = counts.globalMatch(QString::fromUtf8(added.left(complete)));
        while (match.hasNext()) {
            const QRegularExpressionMatch line = match.next();
            shortReads[size_t(minute)] += line.captured(2).toInt();
            margins[size_t(minute)] = std::max(margins[size_t(minute)], line.captured(3).toInt());
        }
    }
};

std::vector<int16_t> impulses(double offsetSeconds)
{
    std::vector<int16_t> samples(size_t(seconds * rate), 0);
    for (double t = offsetSeconds; t < seconds; t += period) {
        for (int i = 0; i < rate / 1000; ++i)
            samples[size_t(t * rate) + size_t(i)] = 30000;
    }
    return samples;
}

// The median each way of every slice of the run, and how far the last slice's
// moved from the first's.
void printSlices(const LatencyRig& rig, const QString (&names)[2], benchmark::State& state)
{
    const int slices = (seconds + sliceSeconds - 1) / sliceSeconds;
    if (slices < 2)
        return;
    std::printf("  median of each %d s slice (ms):\n", sliceSeconds);
    std::vector<double> medians[2];
    for (int slice = 0; slice < slices; ++slice) {
        std::printf("    %4d-%4d s:", slice * sliceSeconds, std::min(seconds, (slice + 1) * sliceSeconds));
        for (int k = 0; k < 2; ++k) {
            const size_t from = std::min(rig.sent(k).size(), size_t(slice) * sliceSeconds * rate);
            const size_t to = std::min(rig.sent(k).size(), size_t(slice + 1) * sliceSeconds * rate);
            // What is heard of the slice's last impulse may fall in the next one.
            const size_t heardTo = std::min(rig.heard(k).size(), to + size_t(rate));
            const std::vector<int16_t> sent(rig.sent(k).begin() + long(from), rig.sent(k).begin() + long(to));
            const std::vector<int16_t> heard(
                rig.heard(k).begin() + long(std::min(from, heardTo)), rig.heard(k).begin() + long(heardTo));
            int missed = 0;
            const std::vector<double> latencies = impulseLatencies(sent, heard, &missed);
            medians[k].push_back(percentile(latencies, 0.5));
            std::printf("  %s -> %s %.1f (%zu heard, %d missed)", qPrintable(names[k]),
                qPrintable(names[1 - k]), medians[k].back(), latencies.size(), missed);
        }
        std::printf("\n");
    }
    const double block = 128.0 * 1000.0 / rate;
    for (int k = 0; k < 2; ++k) {
        const double moved = medians[k].back() - medians[k].front();
        std::printf("  %s -> %s: last slice %+.1f ms from the first (%+.2f blocks)\n", qPrintable(names[k]),
            qPrintable(names[1 - k]), moved, moved / block);
        state.counters[std::string(k == 0 ? "ab_" : "ba_") + "last_slice_moved_ms"] = moved;
    }
}

void sessionLatency(benchmark::State& state)
{
    const auto server = LatencyRig::Server(state.range(0));
    const char* serverName = server == LatencyRig::Jack ? "JACK dummy, 128 frames" : "PulseAudio";
    if (!LatencyRig::available(server)) {
        state.SkipWithError("the sound server is not running");
        return;
    }
    for (auto _ : state) {
        FakeService service;
        FakeStunServer stun;
        if (!service.listen()) {
            state.SkipWithError("the service double could not listen");
            return;
        }
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
        LatencyRig rig(server, QString::number(QCoreApplication::applicationPid()));
        QString error;
        if (!rig.prepare(&error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const QString names[2] = {"erin", "frank"};
        QString ids[2];
        for (int k = 0; k < 2; ++k)
            ids[k] = service.accounts().addAccount(names[k], names[k] + "@example.org", "secret");
        service.contacts().addContact(ids[0], ids[1]);
        QTemporaryDir profiles;
        for (int k = 0; k < 2; ++k)
            rig.configure(profiles.filePath(names[k]), k);
        HeadlessProcess erin(profiles.filePath(names[0]), service.url());
        HeadlessProcess frank(profiles.filePath(names[1]), service.url());
        if (!meet(erin, "erin@example.org secret", frank, "frank@example.org secret", ids[1], "Bench")) {
            state.SkipWithError("the clients did not meet");
            return;
        }
        if (!waitFor(
                [&] { return !erin.lines("latency").isEmpty() && !frank.lines("latency").isEmpty(); }, 60000)
            || !waitFor([&] { return rig.streamsRunning(); }, 20000)) {
            state.SkipWithError("the session did not start");
            return;
        }
        // Let the start settle as a user's would before anyone plays.
        waitFor([] { return false; }, 3000);

        const long long ticksBefore[2]
            = {cpuTicks(erin.process.processId()), cpuTicks(frank.process.processId())};
        QElapsedTimer wall;
        wall.start();
        ReceiveLog logs[2] = {ReceiveLog(erin.logPath), ReceiveLog(frank.logPath)};
        QElapsedTimer sincePoll;
        sincePoll.start();
        const auto pollLogs = [&] {
            if (sincePoll.elapsed() < 1000)
                return;
            sincePoll.restart();
            for (ReceiveLog& log : logs)
                log.poll(std::min(int(wall.elapsed() / 60000), (seconds - 1) / 60));
        };
        rig.play({impulses(1.0), impulses(1.0 + period / 2.0)}, (seconds + 2) * rate);
        // Recordings that did not end, or that a callback may still write, are not read.
        if (!waitFor(
                [&] {
                    pollLogs();
                    return rig.finished();
                },
                (seconds + 30) * 1000)
            || !rig.collect()) {
            state.SkipWithError("the rig did not finish playing and recording");
            return;
        }
        const double elapsedTicks = double(wall.elapsed()) / 1000.0 * double(sysconf(_SC_CLK_TCK));

        double medians[2];
        std::printf("\n%s, %d s, an impulse every %d s each way\n", serverName, seconds, period);
        for (int k = 0; k < 2; ++k) {
            int missed = 0;
            const std::vector<double> latencies = impulseLatencies(rig.sent(k), rig.heard(k), &missed);
            medians[k] = percentile(latencies, 0.5);
            const double p90 = percentile(latencies, 0.9);
            const double slope = slopePerMinute(latencies);
            const auto [low, high] = std::minmax_element(latencies.begin(), latencies.end());
            std::printf("  %s -> %s: median %.1f ms, p90 %.1f ms, range %.1f-%.1f ms, slope %+.1f ms/min, "
                        "%zu heard, %d missed\n",
                qPrintable(names[k]), qPrintable(names[1 - k]), medians[k], p90,
                latencies.empty() ? NAN : *low, latencies.empty() ? NAN : *high, slope, latencies.size(),
                missed);
            if (seconds <= 2 * sliceSeconds) {
                std::printf("    each impulse (ms):");
                for (double latency : latencies)
                    std::printf(" %.1f", latency);
                std::printf("\n");
            }
            if (latencies.empty()) {
                const auto peak = [](const std::vector<int16_t>& samples) {
                    int loudest = 0;
                    for (int16_t sample : samples)
                        loudest = std::max(loudest, std::abs(int(sample)));
                    return loudest;
                };
                std::printf("  nothing heard: loudest sample sent %d, heard %d, in %zu frames\n",
                    peak(rig.sent(k)), peak(rig.heard(k)), rig.heard(k).size());
            }
            const std::string direction = k == 0 ? "ab_" : "ba_";
            state.counters[direction + "median_ms"] = medians[k];
            state.counters[direction + "p90_ms"] = p90;
            state.counters[direction + "slope_ms_per_min"] = slope;
        }
        printSlices(rig, names, state);
        for (ReceiveLog& log : logs)
            log.poll(std::min(int(wall.elapsed() / 60000), (seconds - 1) / 60));
        std::printf("  short reads per minute (%s, %s), highest margin in blocks:\n", qPrintable(names[0]),
            qPrintable(names[1]));
        for (size_t minute = 0; minute < std::max(logs[0].shortReads.size(), logs[1].shortReads.size());
             ++minute) {
            const auto at = [minute](const std::vector<int>& values) {
                return minute < values.size() ? values[minute] : 0;
            };
            std::printf("    minute %2zu: %5d %5d   margin %2d %2d\n", minute + 1, at(logs[0].shortReads),
                at(logs[1].shortReads), at(logs[0].margins), at(logs[1].margins));
        }
        state.counters["spread_ms"] = std::fabs(medians[0] - medians[1]);
        std::printf(
            "  spread between the directions (medians): %.1f ms\n", std::fabs(medians[0] - medians[1]));
        for (int k = 0; k < 2; ++k) {
            const HeadlessProcess& side = k == 0 ? erin : frank;
            const double share
                = 100.0 * double(cpuTicks(side.process.processId()) - ticksBefore[k]) / elapsedTicks;
            std::printf("  %s: %.1f %% of a core\n", qPrintable(names[k]), share);
            state.counters[names[k].toStdString() + "_cpu_pct"] = share;
        }
        for (HeadlessProcess* side : {&erin, &frank}) {
            side->command("quit");
            waitFor([side] { return side->process.state() == QProcess::NotRunning; }, 20000);
        }
    }
}

// Private sound servers for the run, when none are named in the environment.
struct SoundServers
{
    QTemporaryDir pulseRuntime;
    QProcess jack;

    SoundServers()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            qputenv("PULSE_RUNTIME_PATH", pulseRuntime.path().toUtf8());
            QProcess::execute("pulseaudio",
                {"--daemonize=yes", "-n", "--use-pid-file=yes", "--exit-idle-time=-1", "--disallow-exit",
                    "--disable-shm=yes", "--log-target=file:" + pulseRuntime.filePath("pulse.log"), "-L",
                    "module-native-protocol-unix auth-anonymous=1 socket=" + pulseRuntime.filePath("native"),
                    "-L", "module-null-sink sink_name=nullsink rate=48000 channels=2", "-L",
                    "module-null-source source_name=nullsrc rate=48000 channels=2"});
            qputenv("PULSE_SERVER", ("unix:" + pulseRuntime.filePath("native")).toUtf8());
            waitFor([] { return QProcess::execute("pactl", {"info"}) == 0; }, 10000);
        }
        if (qEnvironmentVariableIsEmpty("JACK_DEFAULT_SERVER")) {
            const QByteArray name = "tarvane-bench-" + QByteArray::number(QCoreApplication::applicationPid());
            qputenv("JACK_DEFAULT_SERVER", name);
            qputenv("JACK_NO_START_SERVER", "1");
            jack.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            jack.setStandardOutputFile(QProcess::nullDevice());
            jack.start("jackd",
                {"-n", name, "--realtime", "-d", "dummy", "-r", "48000", "-p", "128", "-C", "2", "-P", "2"});
            waitFor([] { return QProcess::execute("jack_lsp", {}) == 0; }, 10000);
        }
    }

    ~SoundServers()
    {
        if (QFile::exists(pulseRuntime.filePath("pid"))) {
            QFile pid(pulseRuntime.filePath("pid"));
            if (pid.open(QIODevice::ReadOnly))
                ::kill(pid_t(pid.readAll().trimmed().toInt()), SIGTERM);
        }
        if (jack.state() != QProcess::NotRunning) {
            jack.terminate();
            jack.waitForFinished(5000);
        }
    }
};

} // namespace

BENCHMARK(sessionLatency)
    ->Arg(int(LatencyRig::PulseAudio))
    ->Arg(int(LatencyRig::Jack))
    ->ArgName("server")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // --duration=SECONDS is ours; the rest is Google Benchmark's.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--duration=", 11) == 0)
            seconds = std::max(period * 2, std::atoi(argv[i] + 11));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    SoundServers servers;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
