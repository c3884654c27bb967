/*
 * Captures a PulseAudio source through a parec child process and measures the captured bytes.
 * start() returns once data flows, recorded() moves what has arrived into bytes, and stop() ends
 * the process and fetches the rest the same way. RecordedSound::of() works on any such bytes and
 * needs no recorder.
 */
#include "MonitorRecorder.h"

#include <QTest>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

RecordedSound RecordedSound::of(const QByteArray& bytes)
{
    RecordedSound sound;
    const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData());
    // Two 16-bit samples make a frame of 4 bytes; a partial frame at the end is ignored.
    sound.frames = int(bytes.size() / 4);
    const auto silent
        = [samples](int frame) { return samples[2 * frame] == 0 && samples[2 * frame + 1] == 0; };
    sound.first = 0;
    while (sound.first < sound.frames && silent(sound.first))
        ++sound.first;
    sound.last = sound.frames - 1;
    // When all is silent, first equals frames and this loop does not run, so last stays at frames
    // - 1 and length() is 0.
    while (sound.last >= sound.first && silent(sound.last))
        --sound.last;

    std::vector<int> periods;
    int lastCrossing = -1;
    for (int i = sound.first; i <= sound.last; ++i) {
        sound.channelsEqual = sound.channelsEqual && samples[2 * i] == samples[2 * i + 1];
        sound.peak = std::max(sound.peak, std::abs(int(samples[2 * i])));
        // Crossings at frames 100, 148 and 196 give two periods of 48, a 1000 Hz tone.
        if (i > sound.first && samples[2 * (i - 1)] < 0 && samples[2 * i] >= 0) {
            if (lastCrossing >= 0)
                periods.push_back(i - lastCrossing);
            lastCrossing = i;
        }
    }
    if (periods.size() >= 10) {
        // Takes the median, so a few periods stretched by gaps do not shift it as they would a
        // mean.
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        sound.typicalPeriod = periods[periods.size() / 2];
    }
    return sound;
}

MonitorRecorder::MonitorRecorder(const QString& source)
    : source(source)
{
}

MonitorRecorder::~MonitorRecorder()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool MonitorRecorder::start(int timeoutMs)
{
    process.start(QStringLiteral("parec"),
        {QStringLiteral("-d"), source, QStringLiteral("--latency-msec=20"), QStringLiteral("--format=s16le"),
            QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"), QStringLiteral("--raw")});
    return process.waitForStarted()
        && QTest::qWaitFor([this] { return process.bytesAvailable() > 0; }, timeoutMs);
}

QByteArray MonitorRecorder::recorded()
{
    // Reading empties the process's buffer, so the pieces are collected here and each call returns
    // the recording from its beginning.
    bytes += process.readAllStandardOutput();
    return bytes;
}

QByteArray MonitorRecorder::stop()
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return recorded();
}
