/*
 * Offers the preferences to QML as properties and to C++ as getters, slots and signals. A write
 * from either side takes the same path: the setter stores the value, then its signal makes QML
 * bindings read again and runs the connected C++ handlers, such as those in Startup.cpp for
 * background running and always-on-top. Values are stored as given, without range or format
 * checks, so their users have to cope with odd ones.
 */
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

// The user's general preferences. Nothing is cached: every read goes to the
// settings store with its default, every write is stored and announced at once.
class SettingsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(float notificationsVolume READ notificationsVolume WRITE setNotificationsVolume NOTIFY
            notificationsVolumeChanged)
    Q_PROPERTY(bool hardwareVideoEncoding READ hardwareVideoEncoding WRITE setHardwareVideoEncoding NOTIFY
            hardwareVideoEncodingChanged)
    Q_PROPERTY(int videoQuality READ videoQuality WRITE setVideoQuality NOTIFY videoQualityChanged)
    Q_PROPERTY(
        bool runInBackground READ runInBackground WRITE setRunInBackground NOTIFY runInBackgroundChanged)
    Q_PROPERTY(bool alwaysOnTop READ alwaysOnTop WRITE setAlwaysOnTop NOTIFY alwaysOnTopChanged)
    Q_PROPERTY(QString ringtone READ ringtone WRITE setRingtone NOTIFY ringtoneChanged)
    Q_PROPERTY(bool notificateUserPresence READ notificateUserPresence WRITE setNotificateUserPresence NOTIFY
            notificateUserPresenceChanged)
    Q_PROPERTY(bool notificateSessionInvitation READ notificateSessionInvitation WRITE
            setNotificateSessionInvitation NOTIFY notificateSessionInvitationChanged)
    Q_PROPERTY(
        bool portForwardAuto READ portForwardAuto WRITE setPortForwardAuto NOTIFY portForwardAutoChanged)
    Q_PROPERTY(bool autoHide READ autoHide WRITE setAutoHide NOTIFY autoHideChanged)
    Q_PROPERTY(bool recordVideo READ recordVideo WRITE setRecordVideo NOTIFY recordVideoChanged)
    Q_PROPERTY(QString portForwardAudio READ portForwardAudio WRITE setPortForwardAudio NOTIFY
            portForwardAudioChanged)
    Q_PROPERTY(QString portForwardVideo READ portForwardVideo WRITE setPortForwardVideo NOTIFY
            portForwardVideoChanged)
    Q_PROPERTY(QString portForwardControl READ portForwardControl WRITE setPortForwardControl NOTIFY
            portForwardControlChanged)

public:
    // The store is opened with the organization and application names of QCoreApplication, so both
    // must be set before construction; runClient does so before it creates the Controller.
    explicit SettingsManager(QObject* parent = nullptr);

    // Each call looks the value up in the store, so code that needs it very often should keep a
    // copy and refresh it on the signal.
    float notificationsVolume() const;
    bool hardwareVideoEncoding() const;
    int videoQuality() const;
    // On its own this does not keep the client alive: Startup also requires a system tray before
    // it lets the window close without quitting.
    bool runInBackground() const;
    bool alwaysOnTop() const;
    QString ringtone() const;
    bool notificateUserPresence() const;
    bool notificateSessionInvitation() const;
    bool portForwardAuto() const;
    bool autoHide() const;
    bool recordVideo() const;
    QString portForwardAudio() const;
    QString portForwardVideo() const;
    QString portForwardControl() const;

public Q_SLOTS:
    // There is no test for an unchanged value. A directly connected handler that writes the same
    // setting back would emit the signal again and recurse without end.
    void setNotificationsVolume(float value);
    void setHardwareVideoEncoding(bool value);
    void setVideoQuality(int value);
    void setRunInBackground(bool value);
    void setAlwaysOnTop(bool value);
    void setRingtone(const QString& value);
    void setNotificateUserPresence(bool value);
    void setNotificateSessionInvitation(bool value);
    void setPortForwardAuto(bool value);
    void setAutoHide(bool value);
    void setRecordVideo(bool value);
    void setPortForwardAudio(const QString& value);
    void setPortForwardVideo(const QString& value);
    void setPortForwardControl(const QString& value);

Q_SIGNALS:
    // Carries no value, so handlers call the getter, which already returns the stored one.
    void notificationsVolumeChanged();
    void hardwareVideoEncodingChanged(bool value);
    void videoQualityChanged(int value);
    // The value travels with the signal, so a handler can act on it without reading the store;
    // Startup passes it on to applyQuitOnLastWindowClosed.
    void runInBackgroundChanged(bool value);
    // Connected straight to applyAlwaysOnTop, whose single bool parameter has to stay compatible
    // with this one.
    void alwaysOnTopChanged(bool value);
    void ringtoneChanged();
    void notificateUserPresenceChanged(bool value);
    void notificateSessionInvitationChanged(bool value);
    void portForwardAutoChanged(bool value);
    void autoHideChanged(bool value);
    void recordVideoChanged(bool value);
    void portForwardAudioChanged(const QString& value);
    void portForwardVideoChanged(const QString& value);
    void portForwardControlChanged(const QString& value);

private:
    // Takes the bare setting name, without the prefix. The name is read as Latin-1, so it should
    // stay plain ASCII.
    QVariant read(const char* name, const QVariant& fallback) const;
    // Only stores; emitting the change signal is left to the setter, so a direct call would leave
    // QML bindings with the old value.
    void write(const char* name, const QVariant& value);

    mutable QSettings settings;
};
