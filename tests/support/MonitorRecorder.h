#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// What a sound server's monitor recorded, 16-bit stereo at 48000 Hz: where the
// sound is (the first and last frame that is not silent on either channel), how
// loud it peaks on the left channel, whether both channels carry the same, and
// the typical distance between rising zero crossings of the left channel, which
// a gap in the recording (a late block under load) does not disturb.
struct RecordedSound
{
    static RecordedSound of(const QByteArray& bytes);

    int frames = 0;
    int first = 0; // frames when all is silent
    int last = -1;
    int peak = 0;
    bool channelsEqual = true;
    int typicalPeriod = 0; // 0 with fewer than ten periods

    int length() const { return last - first + 1; }
};

// Records a PulseAudio source (the private server's null sink's monitor unless
// told) with parec, in small fragments so that little is held back at the stop.
class MonitorRecorder
{
public:
    explicit MonitorRecorder(const QString& source = QStringLiteral("nullsink.monitor"));
    ~MonitorRecorder();

    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Starts recording; true once the first samples arrived (which can take a
    // while under load).
    bool start(int timeoutMs = 15000);
    // What was recorded so far, while the recording goes on.
    QByteArray recorded();
    // Ends the recording and returns it.
    QByteArray stop();

private:
    QString source;
    QProcess process;
    QByteArray bytes;
};
