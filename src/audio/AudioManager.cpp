#include "audio/AudioManager.h"

#include "app/Logger.h"
#include "audio/AudioEngine.h"
#include "audio/AudioProcessor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <functional>

namespace {
const QString inputDeviceKey = QStringLiteral("audioManager/inputDeviceName");
const QString outputDeviceKey = QStringLiteral("audioManager/outputDeviceName");
const QString inputChannelKey = QStringLiteral("audioManager/inputChannel");
const QString outputChannelKey = QStringLiteral("audioManager/outputChannel");

void log(const QString& line)
{
    Logger::instance()->setConsole(QStringLiteral("AudioManager - ") + line);
}

int inputChannelsOf(const QJsonObject& device)
{
    return device.value(QStringLiteral("inputChannels")).toInt();
}

int outputChannelsOf(const QJsonObject& device)
{
    return device.value(QStringLiteral("outputChannels")).toInt();
}

bool isCompatible(const QJsonObject& device)
{
    const QJsonArray rates = device.value(QStringLiteral("sampleRates")).toArray();
    return device.value(QStringLiteral("probed")).toBool() && rates.contains(48000);
}

QStringList pairLabels(int channels)
{
    QStringList labels;
    for (int k = 1; k <= channels / 2; ++k)
        labels << QStringLiteral("%1/%2").arg(2 * k - 1).arg(2 * k);
    return labels;
}
} // namespace

AudioManager::AudioManager(QObject* parent, AudioProcessor* processor, AudioRenderer* renderer)
    : QObject(parent)
    , processor(processor)
    , renderer(renderer)
{
    initializeAudio();
}

AudioManager::~AudioManager()
{
    stopEngineThread();
}

// Makes the engine and its thread, after stopping any that runs. The first
// device list, a probe interval later, brings the first selection and stream.
void AudioManager::initializeAudio()
{
    stopEngineThread();
    if (processor)
        processor->setSampleRate(rate);

    engineThread = new QThread;
    engine = new AudioEngine(nullptr, rate, blockLength);
    engine->setProcessor(processor);
    engine->setRenderer(renderer);
    engine->moveToThread(engineThread);
    connect(engine, &AudioEngine::devicesChanged, this, &AudioManager::devicesChanged);
    connect(engineThread, &QThread::started, engine, &AudioEngine::start);
    // Deleted on its own thread as that thread finishes, closing the stream.
    connect(engineThread, &QThread::finished, engine, &QObject::deleteLater, Qt::DirectConnection);
    engineThread->start(QThread::TimeCriticalPriority);
}

// The engine closes its stream as its thread finishes. An audio library that
// never returns from closing (a sound server that stopped answering) must not
// keep the client from quitting: after a while the engine is let go, no longer
// handing blocks to the kernel or the player, and left to finish, or not, on
// its own thread. Letting go returns once no block of its stream is inside the
// kernel or the player, so their owner may free them after this.
void AudioManager::stopEngineThread()
{
    if (!engineThread)
        return;
    engineThread->quit();
    if (!engineThread->wait(engineStopMs)) {
        log(QStringLiteral("The audio library did not close the stream within %1 ms: the "
                           "engine is left behind")
                .arg(engineStopMs));
        engine->releaseProcessing();
        abandonedEngineThreads().append(engineThread); // kept reachable, never deleted
    } else {
        delete engineThread;
    }
    engineThread = nullptr;
    engine = nullptr;
}

QList<QThread*>& AudioManager::abandonedEngineThreads()
{
    static QList<QThread*> threads;
    return threads;
}

QStringList AudioManager::inputChannelLabels(int channels)
{
    QStringList labels;
    for (int c = 1; c <= channels; ++c)
        labels << QString::number(c);
    if (channels > 1)
        labels << pairLabels(channels);
    return labels;
}

QStringList AudioManager::outputChannelLabels(int channels)
{
    return pairLabels(channels);
}

void AudioManager::devicesChanged(QJsonObject devices)
{
    compatibleDevices = QJsonObject();
    inputDeviceList.clear();
    outputDeviceList.clear();
    inputChannelList.clear();
    outputChannelList.clear();

    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
        const QJsonObject device = it.value().toObject();
        const QString name = device.value(QStringLiteral("name")).toString();
        log(QStringLiteral("Probing: %1 [%2]").arg(name, it.key()));
        if (!isCompatible(device)) {
            log(QStringLiteral("%1 is incompatible").arg(name));
            continue;
        }
        if (inputChannelsOf(device) > 0)
            inputDeviceList << name;
        if (outputChannelsOf(device) > 1)
            outputDeviceList << name;
        compatibleDevices.insert(it.key(), device);
        QStringList rates;
        for (const QJsonValue& rate : device.value(QStringLiteral("sampleRates")).toArray())
            rates << QString::number(rate.toDouble());
        log(QStringLiteral(
            "%1 is compatible - input channels: %2 output channels: %3 supported sample rates: %4")
                .arg(name)
                .arg(inputChannelsOf(device))
                .arg(outputChannelsOf(device))
                .arg(rates.join(QStringLiteral(" / "))));
    }
    Logger::instance()->setConsole(QString());

    if (!compatibleDevices.isEmpty()) {
        // Both devices first, then one stream: a stream opened between the two
        // choices would only fail, or be replaced at once.
        chooseInputDevice(settings.value(inputDeviceKey, QString()).toString());
        chooseOutputDevice(settings.value(outputDeviceKey, QString()).toString());
        // A list that changed elsewhere (another program's ports on a JACK
        // server, a new sink) leaves a running stream alone: reopening it
        // would drop its connections and start its latency over.
        if (streamSelection() != runningSelection)
            restartStream();
        else
            log(QStringLiteral("The selected devices are unchanged: the stream keeps running"));
    }

    Q_EMIT inputDevicesChanged();
    Q_EMIT outputDevicesChanged();
    Q_EMIT inputDeviceChannelsChanged();
    Q_EMIT outputDeviceChannelsChanged();
}

void AudioManager::selectInputDevice(const QString& name)
{
    chooseInputDevice(name);
    restartStream();
}

void AudioManager::selectOutputDevice(const QString& name)
{
    chooseOutputDevice(name);
    restartStream();
}

// The device to use for a name: the first compatible one of that name, else
// the default device, else the first usable one (an empty object when none).
QJsonObject AudioManager::resolveDevice(const QString& name, bool input) const
{
    const QString kind = input ? QStringLiteral("input") : QStringLiteral("output");
    log(QStringLiteral("Selecting %1 as %2 device...").arg(name, kind));
    QJsonObject device;
    if ((input ? inputDeviceList : outputDeviceList).contains(name)) {
        device = input ? inputDeviceByName(name) : outputDeviceByName(name);
        log(QStringLiteral("%1 set as %2 device").arg(device.value(QStringLiteral("name")).toString(), kind));
        return device;
    }
    device = input ? defaultInputDevice() : defaultOutputDevice();
    if (device.isEmpty() && !compatibleDevices.isEmpty())
        device = input ? firstInputDevice() : firstOutputDevice();
    log(QStringLiteral("'%1' is not available, falling back to default %2 '%3'")
            .arg(name, kind, device.value(QStringLiteral("name")).toString()));
    return device;
}

// The channel itself when it indexes the labels, else channel 0.
int AudioManager::availableChannel(int channel, const QStringList& labels, bool input)
{
    if (channel >= 0 && channel < labels.size())
        return channel;
    log(QStringLiteral("%1 channel is not available. Falling back to channel 0")
            .arg(input ? QStringLiteral("Input") : QStringLiteral("Output")));
    return 0;
}

// A stored device missing from the list is stood in for by the default one,
// which is shown but not stored, nor is the channel that fits it: the stored
// choice is used again as soon as its device is listed again.
void AudioManager::chooseInputDevice(const QString& name)
{
    const QJsonObject device = resolveDevice(name, true);
    const QString resolved = device.value(QStringLiteral("name")).toString();
    const bool store = name.isEmpty() || resolved == name;
    showInputDevice(resolved, store);
    inputChannelList = inputChannelLabels(inputChannelsOf(device));
    Q_EMIT inputDeviceChannelsChanged();
    showInputChannel(
        availableChannel(settings.value(inputChannelKey, 0).toInt(), inputChannelList, true), store);
}

void AudioManager::chooseOutputDevice(const QString& name)
{
    const QJsonObject device = resolveDevice(name, false);
    const QString resolved = device.value(QStringLiteral("name")).toString();
    const bool store = name.isEmpty() || resolved == name;
    showOutputDevice(resolved, store);
    outputChannelList = outputChannelLabels(outputChannelsOf(device));
    Q_EMIT outputDeviceChannelsChanged();
    showOutputChannel(
        availableChannel(settings.value(outputChannelKey, 0).toInt(), outputChannelList, false), store);
}

void AudioManager::selectInputChannel(int channel)
{
    showInputChannel(availableChannel(channel, inputChannelList, true), true);
    restartStream();
}

void AudioManager::selectOutputChannel(int channel)
{
    showOutputChannel(availableChannel(channel, outputChannelList, false), true);
    restartStream();
}

void AudioManager::showInputChannel(int channel, bool store)
{
    inputChannelIndex = channel;
    if (store) {
        settings.setValue(inputChannelKey, channel);
        settings.sync();
    }
    Q_EMIT inputChannelChanged();
}

void AudioManager::showOutputChannel(int channel, bool store)
{
    outputChannelIndex = channel;
    if (store) {
        settings.setValue(outputChannelKey, channel);
        settings.sync();
    }
    Q_EMIT outputChannelChanged();
}

void AudioManager::setInputDeviceName(const QString& name)
{
    showInputDevice(name, true);
}

void AudioManager::showInputDevice(const QString& name, bool store)
{
    if (store && settings.value(inputDeviceKey).toString() != name) {
        settings.setValue(inputDeviceKey, name);
        settings.sync();
    }
    if (name == inputName)
        return;
    log(QStringLiteral("Selected input device %1").arg(name));
    inputName = name;
    Q_EMIT inputDeviceNameChanged();
}

void AudioManager::setOutputDeviceName(const QString& name)
{
    showOutputDevice(name, true);
}

void AudioManager::showOutputDevice(const QString& name, bool store)
{
    if (store && settings.value(outputDeviceKey).toString() != name) {
        settings.setValue(outputDeviceKey, name);
        settings.sync();
    }
    if (name == outputName)
        return;
    log(QStringLiteral("Selected output device %1").arg(name));
    outputName = name;
    Q_EMIT outputDeviceNameChanged();
}

void AudioManager::setInputChannel(int channel)
{
    showInputChannel(channel, true);
}

void AudioManager::setOutputChannel(int channel)
{
    showOutputChannel(channel, true);
}

// The selected input label; an index written from outside the list counts as
// the first entry, as the selection slots would have made it.
QString AudioManager::selectedInputLabel() const
{
    if (inputChannelList.isEmpty())
        return QString();
    const bool valid = inputChannelIndex >= 0 && inputChannelIndex < inputChannelList.size();
    return inputChannelList.at(valid ? inputChannelIndex : 0);
}

int AudioManager::inputChannelCount() const
{
    if (inputChannelList.isEmpty())
        return 0;
    return selectedInputLabel().split(QLatin1Char('/')).size() == 2 ? 2 : 1;
}

// The selected devices (as listed, wherever they stand in the list) and
// channels: what a stream is opened with.
QString AudioManager::streamSelection() const
{
    QJsonObject input = inputDeviceByName(inputName);
    QJsonObject output = outputDeviceByName(outputName);
    for (QJsonObject* device : {&input, &output}) {
        device->remove(QStringLiteral("isDefaultInput"));
        device->remove(QStringLiteral("isDefaultOutput"));
    }
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("input"), input}, {QStringLiteral("output"), output},
                          {QStringLiteral("inputChannel"), selectedInputLabel()},
                          {QStringLiteral("outputChannel"), outputChannelIndex}})
            .toJson(QJsonDocument::Compact));
}

void AudioManager::restartStream()
{
    if (!engine)
        return;
    runningSelection = streamSelection();
    QMetaObject::invokeMethod(engine, "stopStream", Qt::QueuedConnection);

    const QString label = selectedInputLabel();
    const int firstInputChannel = label.isEmpty() ? 0 : label.section(QLatin1Char('/'), 0, 0).toInt() - 1;
    const bool validOutput = outputChannelIndex >= 0 && outputChannelIndex < outputChannelList.size();
    const int firstOutputChannel = validOutput ? 2 * outputChannelIndex : 0;
    QMetaObject::invokeMethod(engine, "startStream", Qt::QueuedConnection, Q_ARG(QString, inputName),
        Q_ARG(int, qMax(firstInputChannel, 0)), Q_ARG(int, inputChannelCount()), Q_ARG(QString, outputName),
        Q_ARG(int, firstOutputChannel), Q_ARG(int, 2));
}

void AudioManager::startMonitoring(int mode)
{
    if (engine)
        engine->setMode(mode);
}

void AudioManager::stopMonitoring()
{
    if (engine)
        engine->setMode(AudioEngine::SilenceMode);
}

void AudioManager::setSessionActive(bool active)
{
    if (engine)
        engine->setSessionActive(active);
}

namespace {
QJsonObject firstWhere(const QJsonObject& devices, const std::function<bool(const QJsonObject&)>& test)
{
    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
        const QJsonObject device = it.value().toObject();
        if (test(device))
            return device;
    }
    return QJsonObject();
}
} // namespace

QJsonObject AudioManager::defaultInputDevice() const
{
    return firstWhere(compatibleDevices, [](const QJsonObject& d) {
        return inputChannelsOf(d) > 0 && d.value(QStringLiteral("isDefaultInput")).toBool();
    });
}

QJsonObject AudioManager::firstInputDevice() const
{
    return firstWhere(compatibleDevices, [](const QJsonObject& d) { return inputChannelsOf(d) > 0; });
}

QJsonObject AudioManager::defaultOutputDevice() const
{
    return firstWhere(compatibleDevices, [](const QJsonObject& d) {
        return outputChannelsOf(d) > 1 && d.value(QStringLiteral("isDefaultOutput")).toBool();
    });
}

QJsonObject AudioManager::firstOutputDevice() const
{
    return firstWhere(compatibleDevices, [](const QJsonObject& d) { return outputChannelsOf(d) > 1; });
}

QJsonObject AudioManager::inputDeviceByName(const QString& name) const
{
    return firstWhere(compatibleDevices, [&name](const QJsonObject& d) {
        return d.value(QStringLiteral("name")).toString() == name
            && d.value(QStringLiteral("isInput")).toBool();
    });
}

QJsonObject AudioManager::outputDeviceByName(const QString& name) const
{
    return firstWhere(compatibleDevices, [&name](const QJsonObject& d) {
        return d.value(QStringLiteral("name")).toString() == name
            && d.value(QStringLiteral("isOutput")).toBool();
    });
}
