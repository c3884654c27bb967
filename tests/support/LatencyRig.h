#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>

// Audio devices for two session clients on one machine, each with an input
// and an output of its own, on the private PulseAudio server or the JACK
// server with the dummy driver. The rig plays a signal into each client's
// input and records each client's output, so that for each direction (from
// client k to the other) it holds what the sender's input got and what the
// receiver's output played, on one clock.
//
// PulseAudio: a direction's meter is a three-channel null sink; the sender's
// input device is a mono sink mapped onto its first channel (the client
// captures that sink's monitor), the receiver's output device a stereo sink
// mapped onto the other two; pacat plays, parec records the meter's monitor.
// JACK: a source client (one port, the client's input device) and a sink client
// (two ports, its output device) per session client, driven and recorded from
// their process callbacks on the server's frame clock.
class LatencyRig
{
public:
    enum Server { PulseAudio, Jack };
    static constexpr int rate = 48000;

    LatencyRig(Server server, const QString& tag);
    ~LatencyRig();

    LatencyRig(const LatencyRig&) = delete;
    LatencyRig& operator=(const LatencyRig&) = delete;

    // Whether the server this rig needs runs (the test scripts start both).
    static bool available(Server server);
    // Makes the devices; false with a reason when it cannot.
    bool prepare(QString* error);
    // Writes client k's device choice into the settings of a profile folder
    // and sets what the client process needs in the environment.
    void configure(const QString& profile, int client) const;
    // Both clients' streams play into their output devices (and on JACK take
    // from their inputs). When not, missing says which devices are unused.
    bool streamsRunning(QString* missing = nullptr) const;

    // Plays signal k into client k's input from now on and records for frames.
    bool play(const std::array<std::vector<int16_t>, 2>& signal, int frames);
    // The signals were played and the recording covers them (and a tail).
    bool finished();
    // Stops recording; after it, sent and heard hold the two ends.
    bool collect();
    const std::vector<int16_t>& sent(int direction) const { return sentSamples[size_t(direction)]; }
    const std::vector<int16_t>& heard(int direction) const { return heardSamples[size_t(direction)]; }

    QString inputDevice(int client) const;
    QString outputDevice(int client) const;

private:
    struct JackEnd;
    bool preparePulse(QString* error);
    bool prepareJack(QString* error);

    Server server;
    QString tag;
    QStringList pulseModules;
    std::vector<std::unique_ptr<QProcess>> recorders;
    std::vector<std::unique_ptr<QProcess>> players;
    std::array<std::vector<int16_t>, 2> played;
    QElapsedTimer sinceSignalsEnded;
    std::vector<std::unique_ptr<JackEnd>> jack; // in 0, out 0, in 1, out 1
    int recordFrames = 0;
    std::array<std::vector<int16_t>, 2> sentSamples;
    std::array<std::vector<int16_t>, 2> heardSamples;
};

// The one-way latencies in milliseconds of the impulses in a direction: for
// every impulse in sent (a sample above level after at least half a second of
// quiet), the first sample above level in heard within a second after it.
// Impulses that are not heard are counted in missed.
std::vector<double> impulseLatencies(
    const std::vector<int16_t>& sent, const std::vector<int16_t>& heard, int* missed, int level = 15000);
