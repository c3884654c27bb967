/*
 * Drives a test signal into each of two clients' input devices and captures their outputs, so that
 * the delay each way can be counted in samples. After prepare(), play() starts both signals,
 * finished() is polled until it is true, and collect() fills sentSamples and heardSamples, which
 * impulseLatencies() can compare. Each of these steps branches on the server: the PulseAudio side
 * works through pactl, pacat and parec processes, the JACK side through process callbacks that
 * share the fields of JackEnd with the calling thread. Direction k runs from client k's input to
 * the output of client 1 - k.
 */
#include "support/LatencyRig.h"

#include <QDeadlineTimer>
#include <QSettings>
#include <QThread>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <jack/jack.h>

namespace {

const char* clientNames[2] = {"a", "b"};

// Runs pactl and returns its trimmed output. A failed start, a timeout and a non-zero exit code
// all come back as an empty string, which is how load in preparePulse() recognises a refused
// module.
QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start("pactl", arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Column 1 of a short sink-inputs line is the index of the sink a stream plays into, not its name,
// so streamsRunning() translates its device names with pulseSinkIndex() before it compares.
QStringList pulseSinkInputs()
{
    QStringList used;
    for (const QString& line : pactl({"list", "short", "sink-inputs"}).split('\n'))
        used.append(line.split('\t').value(1));
    return used;
}

QString pulseSinkIndex(const QString& name)
{
    for (const QString& line : pactl({"list", "short", "sinks"}).split('\n')) {
        const QStringList columns = line.split('\t');
        if (columns.value(1) == name)
            return columns.value(0);
    }
    return QString();
}

int16_t toSample(float value)
{
    // The upper bound is one step below 1.0, because 1.0 * 32768 would not fit in 16 bits: 1.0
    // becomes 32767, -1.0 becomes -32768 and 0.5 becomes 16384.
    return int16_t(std::lround(std::clamp(value, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
}

} // namespace

// One JACK client of the rig: a source (one output port, what a session client
// captures) or a sink (two input ports, what it plays). Its process callback
// plays and records by the server's frame clock from a common start frame.
struct LatencyRig::JackEnd
{
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {nullptr, nullptr};
    bool source = false;
    const int16_t* signal = nullptr;
    int64_t signalFrames = 0;
    int16_t* recording = nullptr;
    int64_t recordingFrames = 0;
    // Publishes the plain fields above. play() fills them and start first and stores true last,
    // and the callback loads this before it reads them, so a block that sees true also sees
    // complete pointers and lengths.
    std::atomic<bool> running{false};
    std::atomic<int64_t> start{0};
    // The server frame this end has played or recorded up to, stored once its
    // block is done: a thread that reads it sees the samples before it.
    std::atomic<int64_t> lastFrame{0};

    static int process(jack_nframes_t frames, void* data)
    {
        auto* end = static_cast<JackEnd*>(data);
        const int64_t now = int64_t(jack_last_frame_time(end->client));
        const bool running = end->running.load();
        // Position of the block relative to the common start, negative before it. With start 72000
        // and a block of 256 frames at 71800, first is -200, so sample 0 falls on i = 200.
        const int64_t first = now - end->start.load();
        if (end->source) {
            auto* out = static_cast<float*>(jack_port_get_buffer(end->ports[0], frames));
            for (jack_nframes_t i = 0; i < frames; ++i) {
                const int64_t at = first + i;
                out[i] = running && at >= 0 && at < end->signalFrames ? end->signal[at] / 32768.0f : 0.0f;
            }
        } else {
            // Only the left port is recorded; the right one exists so that the client finds a
            // stereo device.
            const auto* in = static_cast<const float*>(jack_port_get_buffer(end->ports[0], frames));
            for (jack_nframes_t i = 0; running && i < frames; ++i) {
                const int64_t at = first + i;
                if (at >= 0 && at < end->recordingFrames)
                    end->recording[at] = toSample(in[i]);
            }
        }
        end->lastFrame.store(now + frames);
        return 0;
    }

    ~JackEnd()
    {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
};

LatencyRig::LatencyRig(Server server, const QString& tag)
    : server(server)
    , tag(tag)
{
}

LatencyRig::~LatencyRig()
{
    // All processes are killed before any is waited for, so that their shutdowns overlap. They
    // must be gone before the sinks they use are unloaded.
    for (auto& process : players)
        process->kill();
    for (auto& process : recorders)
        process->kill();
    for (auto& process : players)
        process->waitForFinished(5000);
    for (auto& process : recorders)
        process->waitForFinished(5000);
    // The clients must close here, in the body: heardSamples is declared after jack and so would
    // be destroyed before it, while a callback might still write into it.
    jack.clear();
    // Last loaded goes first, so the remap sinks are removed before the meter sink that is their
    // master.
    while (!pulseModules.isEmpty())
        pactl({"unload-module", pulseModules.takeLast()});
}

bool LatencyRig::available(Server server)
{
    // Looks only at the environment and contacts no server, so prepare() can still fail after a
    // true result.
    return server == PulseAudio ? !qEnvironmentVariableIsEmpty("PULSE_SERVER")
                                : !qEnvironmentVariableIsEmpty("JACK_DEFAULT_SERVER");
}

QString LatencyRig::inputDevice(int client) const
{
    if (server == Jack)
        return QStringLiteral("tvrig_in_%1_%2").arg(clientNames[client], tag);
    // PulseAudio describes a sink's monitor as "Monitor of" plus the sink's description, which
    // preparePulse() sets to the sink's name. The two must stay in step.
    return QStringLiteral("Monitor of tvrig_in_%1_%2").arg(clientNames[client], tag);
}

QString LatencyRig::outputDevice(int client) const
{
    return QStringLiteral("tvrig_out_%1_%2").arg(clientNames[client], tag);
}

bool LatencyRig::prepare(QString* error)
{
    return server == Jack ? prepareJack(error) : preparePulse(error);
}

bool LatencyRig::preparePulse(QString* error)
{
    // Remembers the index of each module that loaded, so that after a failure halfway the
    // destructor still unloads the earlier ones.
    const auto load = [this](const QStringList& arguments) {
        const QString index = pactl(QStringList{"load-module"} + arguments);
        if (!index.isEmpty())
            pulseModules.append(index);
        return !index.isEmpty();
    };
    for (int k = 0; k < 2; ++k) {
        // Direction k: client k's input and the other client's output.
        const QString meter = QStringLiteral("tvrig_meter_%1_%2").arg(clientNames[k], tag);
        const QString in = QStringLiteral("tvrig_in_%1_%2").arg(clientNames[k], tag);
        const QString out = outputDevice(1 - k);
        // The meter has to exist before the two remap sinks name it as master. For k = 0, client
        // a's input lands on front-left and client b's output on front-right and rear-left.
        // remix=no keeps the signals on their own channels, so what is sent does not leak into
        // what is heard.
        if (!load({"module-null-sink", "sink_name=" + meter, "rate=48000", "channels=3",
                "channel_map=front-left,front-right,rear-left"})
            || !load({"module-remap-sink", "sink_name=" + in, "sink_properties=device.description=" + in,
                "master=" + meter, "channels=1", "channel_map=mono", "master_channel_map=front-left",
                "remix=no"})
            || !load({"module-remap-sink", "sink_name=" + out, "sink_properties=device.description=" + out,
                "master=" + meter, "channels=2", "channel_map=front-left,front-right",
                "master_channel_map=front-right,rear-left", "remix=no"})) {
            *error = QStringLiteral("the sound server refused a module of the rig");
            return false;
        }
    }
    return true;
}

bool LatencyRig::prepareJack(QString* error)
{
    for (int k = 0; k < 2; ++k) {
        // Source before sink for each client gives the order that play() and streamsRunning()
        // index by: 2 * k is client k's input, 2 * k + 1 its output.
        for (bool source : {true, false}) {
            auto end = std::make_unique<JackEnd>();
            end->source = source;
            const QByteArray name = (source ? inputDevice(k) : outputDevice(k)).toUtf8();
            // With JackNoStartServer the call fails when no server runs, instead of launching one.
            end->client = jack_client_open(name.constData(), JackNoStartServer, nullptr);
            if (!end->client) {
                *error = QStringLiteral("no JACK client %1").arg(QString::fromUtf8(name));
                return false;
            }
            if (source) {
                end->ports[0] = jack_port_register(
                    end->client, "capture", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            } else {
                end->ports[0]
                    = jack_port_register(end->client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
                end->ports[1]
                    = jack_port_register(end->client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            }
            // The callback has to be set before activation. It keeps the raw pointer from
            // end.get(), which stays valid when the unique_ptr moves into the vector, since the
            // JackEnd itself does not move. On failure its destructor closes the client.
            if (!end->ports[0] || (!source && !end->ports[1])
                || jack_set_process_callback(end->client, &JackEnd::process, end.get()) != 0
                || jack_activate(end->client) != 0) {
                *error = QStringLiteral("the JACK client %1 could not start").arg(QString::fromUtf8(name));
                return false;
            }
            jack.push_back(std::move(end));
        }
    }
    return true;
}

void LatencyRig::configure(const QString& profile, int client) const
{
    QSettings settings(profile + "/config/Tarvane/Tarvane.conf", QSettings::IniFormat);
    settings.setValue("audioManager/inputDeviceName", inputDevice(client));
    settings.setValue("audioManager/outputDeviceName", outputDevice(client));
    // Changes this process's own environment, so a client process has to be started after this
    // call to inherit it.
    qputenv("TARVANE_AUDIO_API", server == Jack ? "jack" : "pulse");
}

bool LatencyRig::streamsRunning(QString* missing) const
{
    QStringList unused;
    if (server == Jack) {
        for (int k = 0; k < 2; ++k) {
            // The count is above zero only when another client has connected to the port; for the
            // outputs, the left port stands for both.
            if (jack_port_connected(jack[size_t(2 * k)]->ports[0]) <= 0)
                unused << inputDevice(k);
            if (jack_port_connected(jack[size_t(2 * k + 1)]->ports[0]) <= 0)
                unused << outputDevice(k);
        }
    } else {
        const QStringList used = pulseSinkInputs();
        for (int k = 0; k < 2; ++k) {
            if (!used.contains(pulseSinkIndex(outputDevice(k))))
                unused << outputDevice(k);
        }
    }
    if (missing)
        *missing = QStringLiteral("unused: ") + unused.join(QStringLiteral(", "));
    return unused.isEmpty();
}

bool LatencyRig::play(const std::array<std::vector<int16_t>, 2>& signal, int frames)
{
    // The callbacks read the signal through pointers, so the rig keeps its own copy and the
    // caller's may go.
    played = signal;
    recordFrames = frames;
    sinceSignalsEnded.invalidate();
    if (server == Jack) {
        for (int k = 0; k < 2; ++k) {
            heardSamples[size_t(k)].assign(size_t(frames), 0);
            // Nothing measures the input on JACK, so what was sent is the signal itself, padded
            // with silence or cut to the recording's length. The source still plays the whole of
            // played.
            sentSamples[size_t(k)] = played[size_t(k)];
            sentSamples[size_t(k)].resize(size_t(frames), 0);
        }
        // Half a second from now on the server's clock, the same frame for all.
        const int64_t start = int64_t(jack_frame_time(jack.front()->client)) + rate / 2;
        for (int k = 0; k < 2; ++k) {
            JackEnd& source = *jack[size_t(2 * k)];
            source.signal = played[size_t(k)].data();
            source.signalFrames = int64_t(played[size_t(k)].size());
            // Client k's output plays direction 1 - k.
            JackEnd& sink = *jack[size_t(2 * k + 1)];
            sink.recording = heardSamples[size_t(1 - k)].data();
            sink.recordingFrames = frames;
        }
        for (auto& end : jack) {
            // start goes before running: a callback that saw running with an old start would play
            // and record at the wrong positions.
            end->start.store(start);
            end->running.store(true);
        }
        return true;
    }
    // Both recorders run before any player starts, so the beginning of a signal is not lost. Here
    // frames sets no limit; parec records until collect() stops it.
    for (int k = 0; k < 2; ++k) {
        const QString meter = QStringLiteral("tvrig_meter_%1_%2").arg(clientNames[k], tag);
        recorders.push_back(std::make_unique<QProcess>());
        recorders.back()->start("parec",
            {"-d", meter + ".monitor", "--latency-msec=20", "--format=s16le", "--rate=48000", "--channels=3",
                "--channel-map=front-left,front-right,rear-left", "--raw"});
        if (!recorders.back()->waitForStarted())
            return false;
    }
    for (int k = 0; k < 2; ++k) {
        players.push_back(std::make_unique<QProcess>());
        players.back()->start("pacat",
            {"-d", QStringLiteral("tvrig_in_%1_%2").arg(clientNames[k], tag), "--format=s16le",
                "--rate=48000", "--channels=1", "--raw"});
        if (!players.back()->waitForStarted())
            return false;
        players.back()->write(QByteArray(reinterpret_cast<const char*>(played[size_t(k)].data()),
            int(played[size_t(k)].size() * sizeof(int16_t))));
        // The channel closes once the queued samples are written. The end of input lets pacat play
        // out and exit, which finished() waits for.
        players.back()->closeWriteChannel();
    }
    return true;
}

bool LatencyRig::finished()
{
    if (server == Jack) {
        // Every end, the sinks above all: their recordings are what is read next.
        return std::all_of(jack.begin(), jack.end(), [this](const std::unique_ptr<JackEnd>& end) {
            // With start at 72000 and 96000 frames to record, an end is done when it has completed
            // the block that reaches frame 168000.
            return end->lastFrame.load() >= end->start.load() + recordFrames;
        });
    }
    const bool over = std::all_of(players.begin(), players.end(),
        [](const std::unique_ptr<QProcess>& player) { return player->state() == QProcess::NotRunning; });
    if (!over)
        return false;
    // The first poll that finds both players gone starts the clock, so only a later poll can
    // return true. play() invalidates it for the next run.
    if (!sinceSignalsEnded.isValid())
        sinceSignalsEnded.start();
    // The path's latency, generously.
    return sinceSignalsEnded.elapsed() >= 2000;
}

bool LatencyRig::collect()
{
    if (server == Jack) {
        for (auto& end : jack)
            end->running.store(false);
        // A callback that began before it was told may still be writing: once
        // each end has finished one more block, none touches the buffers again.
        std::vector<int64_t> reached;
        for (auto& end : jack)
            reached.push_back(end->lastFrame.load());
        // One limit of ten seconds for all ends together; it runs out when the server no longer
        // calls them.
        QDeadlineTimer deadline(10000);
        for (size_t i = 0; i < jack.size(); ++i) {
            while (jack[i]->lastFrame.load() == reached[i]) {
                if (deadline.hasExpired())
                    return false;
                QThread::msleep(1);
            }
        }
        return true;
    }
    for (size_t k = 0; k < 2; ++k) {
        QProcess& recorder = *recorders[k];
        recorder.terminate();
        if (!recorder.waitForFinished(5000))
            return false;
        const QByteArray bytes = recorder.readAllStandardOutput();
        const auto* meter = reinterpret_cast<const int16_t*>(bytes.constData());
        // A frame is three 16-bit samples, 6 bytes, and a partial one at the end is dropped: 1000
        // bytes give 166 frames.
        const size_t frames = size_t(bytes.size()) / (3 * sizeof(int16_t));
        sentSamples[k].resize(frames);
        heardSamples[k].resize(frames);
        for (size_t i = 0; i < frames; ++i) {
            // Both ends come from the same recorded frame, so equal indices mean the same moment,
            // whenever parec began. The third channel, the output's right side, is not used.
            sentSamples[k][i] = meter[3 * i];
            heardSamples[k][i] = meter[3 * i + 1];
        }
    }
    // Emptying both lists lets the next play() put the recorder for direction k at index k again.
    recorders.clear();
    players.clear();
    return true;
}

std::vector<double> impulseLatencies(
    const std::vector<int16_t>& sent, const std::vector<int16_t>& heard, int* missed, int level)
{
    std::vector<double> latencies;
    *missed = 0;
    const int quiet = LatencyRig::rate / 2;
    const int64_t frames = int64_t(std::min(sent.size(), heard.size()));
    // Lets a loud sample at index 0 count as an onset, since 0 - (-24000) meets the quiet time of
    // 24000 frames.
    int64_t lastLoud = -quiet;
    for (int64_t i = 0; i < frames; ++i) {
        if (std::abs(int(sent[size_t(i)])) <= level)
            continue;
        const bool onset = i - lastLoud >= quiet;
        // Moves on with every loud sample, not just onsets, so the quiet time counts from the end
        // of a burst. Loud samples at 1000 and 1100 make one impulse.
        lastLoud = i;
        if (!onset)
            continue;
        int64_t found = -1;
        // The search starts at the onset itself, so a latency of 0 is possible, and stops at the
        // end of the shorter recording, where an impulse can count as missed.
        for (int64_t j = i; j < std::min(frames, i + LatencyRig::rate); ++j) {
            if (std::abs(int(heard[size_t(j)])) > level) {
                found = j;
                break;
            }
        }
        // An onset at 48000 heard at 48960 is 960 frames late, which gives 20 ms.
        if (found < 0)
            ++*missed;
        else
            latencies.push_back(double(found - i) * 1000.0 / LatencyRig::rate);
    }
    return latencies;
}
