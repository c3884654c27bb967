/*
 * Loads PulseAudio modules through pactl and keeps the index printed for each in loaded, so that
 * unloadAll() can remove them. playingInto() uses the same helper to match streams to sinks.
 */
#include "PulseModules.h"

#include <QProcess>
#include <algorithm>

QString PulseModules::pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool PulseModules::load(const QStringList& arguments)
{
    const QString index = pactl(QStringList{QStringLiteral("load-module")} + arguments);
    // A successful load prints the module's index, so empty output means failure and nothing is
    // remembered.
    if (index.isEmpty())
        return false;
    loaded.append(index);
    return true;
}

bool PulseModules::loadNullSink(const QString& name, int channels)
{
    return load({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
        QStringLiteral("rate=48000"), QStringLiteral("channels=%1").arg(channels),
        QStringLiteral("sink_properties=device.description=") + name});
}

void PulseModules::unloadAll()
{
    // Goes backwards, so a module that builds on an earlier one is removed before it.
    while (!loaded.isEmpty())
        pactl({QStringLiteral("unload-module"), loaded.takeLast()});
}

bool PulseModules::playingInto(const QStringList& sinkNames)
{
    QStringList sinks, used;
    const QString sinkList
        = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
    for (const QString& line : sinkList.split(QLatin1Char('\n'))) {
        // Streams are listed with their sink's index, so the names are turned into indices first.
        if (sinkNames.contains(line.split(QLatin1Char('\t')).value(1)))
            sinks.append(line.split(QLatin1Char('\t')).value(0));
    }
    const QString inputs
        = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    for (const QString& line : inputs.split(QLatin1Char('\n')))
        used.append(line.split(QLatin1Char('\t')).value(1));
    // The size check catches a sink that does not exist: with two names and one match, all_of
    // alone could still pass.
    return sinks.size() == sinkNames.size()
        && std::all_of(sinks.begin(), sinks.end(), [&](const QString& sink) { return used.contains(sink); });
}
