#pragma once

#include <QString>
#include <QStringList>

// Modules a test loads into the private PulseAudio server (test devices such as
// null sinks), unloaded again when the object goes or unloadAll is called.
class PulseModules
{
public:
    PulseModules() = default;
    ~PulseModules() { unloadAll(); }

    PulseModules(const PulseModules&) = delete;
    PulseModules& operator=(const PulseModules&) = delete;

    // What pactl printed for arguments, trimmed; empty when it failed.
    static QString pactl(const QStringList& arguments);

    // Loads a module ("module-null-sink", then its arguments); whether it loaded.
    bool load(const QStringList& arguments);
    // A mono or stereo null sink at 48000 Hz named (and described) name.
    bool loadNullSink(const QString& name, int channels);
    void unloadAll();

    // Whether a stream plays into each of the sinks of these names.
    static bool playingInto(const QStringList& sinkNames);

private:
    QStringList loaded;
};
