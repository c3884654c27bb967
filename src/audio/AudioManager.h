#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

class AudioEngine;
class AudioProcessor;
class AudioRenderer;
class QThread;

// The native side of the audio settings. Owns the audio engine and its thread,
// turns each device list the engine announces into the usable input and output
// devices and their channels, selects the stored choice or falls back to the
// defaults, keeps the choice in the settings store and restarts the duplex
// stream whenever it changes. Also switches the engine into and out of the
// device tests. Lives on the GUI thread.
class AudioManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int sampleRate READ sampleRate CONSTANT)
    Q_PROPERTY(int bufferSize READ bufferSize CONSTANT)
    Q_PROPERTY(QStringList inputDevices READ inputDevices NOTIFY inputDevicesChanged)
    Q_PROPERTY(QStringList outputDevices READ outputDevices NOTIFY outputDevicesChanged)
    Q_PROPERTY(
        QString inputDeviceName READ inputDeviceName WRITE setInputDeviceName NOTIFY inputDeviceNameChanged)
    Q_PROPERTY(QString outputDeviceName READ outputDeviceName WRITE setOutputDeviceName NOTIFY
            outputDeviceNameChanged)
    Q_PROPERTY(QStringList inputDeviceChannels READ inputDeviceChannels NOTIFY inputDeviceChannelsChanged)
    Q_PROPERTY(QStringList outputDeviceChannels READ outputDeviceChannels NOTIFY outputDeviceChannelsChanged)
    Q_PROPERTY(int inputChannel READ inputChannel WRITE setInputChannel NOTIFY inputChannelChanged)
    Q_PROPERTY(int outputChannel READ outputChannel WRITE setOutputChannel NOTIFY outputChannelChanged)

public:
    // The processor (the audio kernel) and the renderer (the sound-effect
    // player) receive the stream's blocks; either may be absent.
    explicit AudioManager(
        QObject* parent = nullptr, AudioProcessor* processor = nullptr, AudioRenderer* renderer = nullptr);
    ~AudioManager() override;

    static QStringList inputChannelLabels(int channels);
    static QStringList outputChannelLabels(int channels);

    int sampleRate() const { return rate; }
    int bufferSize() const { return blockLength; }
    QStringList inputDevices() const { return inputDeviceList; }
    QStringList outputDevices() const { return outputDeviceList; }
    QString inputDeviceName() const { return inputName; }
    QString outputDeviceName() const { return outputName; }
    QStringList inputDeviceChannels() const { return inputChannelList; }
    QStringList outputDeviceChannels() const { return outputChannelList; }
    int inputChannel() const { return inputChannelIndex; }
    int outputChannel() const { return outputChannelIndex; }

    void setInputDeviceName(const QString& name);
    void setOutputDeviceName(const QString& name);
    void setInputChannel(int channel);
    void setOutputChannel(int channel);

    // 0 without input channels, 2 when the selected input is a pair, else 1.
    int inputChannelCount() const;
    // Closes and reopens the stream on the engine thread with the current selection.
    void restartStream();

    AudioEngine* audioEngine() const { return engine; }

    // How long stopping the engine waits for the audio library to close the
    // stream before it lets the engine go.
    static constexpr int defaultEngineStopMs = 10000;
    void setEngineStopTimeout(int ms) { engineStopMs = ms; }
    // The engine threads let go so far (for tests).
    static QList<QThread*>& abandonedEngineThreads();

public Q_SLOTS:
    void selectInputDevice(const QString& name);
    void selectOutputDevice(const QString& name);
    void selectInputChannel(int channel);
    void selectOutputChannel(int channel);
    void startMonitoring(int mode);
    void stopMonitoring();
    // While a session is active every block is processed as session audio.
    void setSessionActive(bool active);

Q_SIGNALS:
    void inputDevicesChanged();
    void outputDevicesChanged();
    void inputDeviceNameChanged();
    void outputDeviceNameChanged();
    void inputDeviceChannelsChanged();
    void outputDeviceChannelsChanged();
    void inputChannelChanged();
    void outputChannelChanged();

private Q_SLOTS:
    void devicesChanged(QJsonObject devices);
    void initializeAudio();

private:
    QJsonObject resolveDevice(const QString& name, bool input) const;
    static int availableChannel(int channel, const QStringList& labels, bool input);
    void chooseInputDevice(const QString& name);
    void chooseOutputDevice(const QString& name);
    // Shows a device or channel, and keeps it in the settings when store is set.
    void showInputDevice(const QString& name, bool store);
    void showOutputDevice(const QString& name, bool store);
    void showInputChannel(int channel, bool store);
    void showOutputChannel(int channel, bool store);
    QString selectedInputLabel() const;
    QString streamSelection() const;
    void stopEngineThread();

    QJsonObject defaultInputDevice() const;
    QJsonObject firstInputDevice() const;
    QJsonObject defaultOutputDevice() const;
    QJsonObject firstOutputDevice() const;
    QJsonObject inputDeviceByName(const QString& name) const;
    QJsonObject outputDeviceByName(const QString& name) const;

    const int rate = 48000;
    const int blockLength = 128;
    int inputChannelIndex = 0;
    int outputChannelIndex = 0;
    AudioProcessor* processor;
    AudioRenderer* renderer;
    QSettings settings;
    QStringList inputDeviceList;
    QStringList outputDeviceList;
    QStringList inputChannelList;
    QStringList outputChannelList;
    QString inputName;
    QString outputName;
    QJsonObject compatibleDevices;
    // What the running stream was opened with (streamSelection), empty before the first.
    QString runningSelection;
    AudioEngine* engine = nullptr;
    QThread* engineThread = nullptr;
    int engineStopMs = defaultEngineStopMs;
};
