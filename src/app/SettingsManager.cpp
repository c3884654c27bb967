/*
 * Maps the preferences to entries in QSettings. The getters name a key and a default and convert
 * the stored QVariant; the setters come from one macro that writes the value and emits the change
 * signal. Both sides go through read() and write(), which add the same key prefix, so a getter
 * finds what its setter stored as long as the two names match.
 */
#include "app/SettingsManager.h"

namespace {
// "videoQuality" becomes "settingsManager/videoQuality". Changing the prefix or a name makes
// values that users already stored unreachable, and the defaults come back.
QString keyFor(const char* name)
{
    return QStringLiteral("settingsManager/") + QLatin1String(name);
}
} // namespace

SettingsManager::SettingsManager(QObject* parent)
    : QObject(parent)
{
}

// The fallback applies only when the key is not stored. A stored value that does not convert gives
// the zero value of the type instead, such as 0 from toInt().
QVariant SettingsManager::read(const char* name, const QVariant& fallback) const
{
    return settings.value(keyFor(name), fallback);
}

void SettingsManager::write(const char* name, const QVariant& value)
{
    settings.setValue(keyFor(name), value);
}

// clang-format off
float SettingsManager::notificationsVolume() const { return read("notificationsVolume", 0.8).toFloat(); }
bool SettingsManager::hardwareVideoEncoding() const { return false; }
// Not limited to a range here: callers get whatever integer was stored.
int SettingsManager::videoQuality() const { return read("videoQuality", 0).toInt(); }
// Some QSettings backends return text, so the conversion matters: toBool() turns "false", "0" and
// an empty string into false and other text into true.
bool SettingsManager::runInBackground() const { return read("runInBackground", true).toBool(); }
// Startup applies this once the window is shown, then follows alwaysOnTopChanged.
bool SettingsManager::alwaysOnTop() const { return read("alwaysOnTop", false).toBool(); }
// Kept as the text of a URL; the default points into the compiled-in resources.
QString SettingsManager::ringtone() const { return read("ringtone", QStringLiteral("qrc:/sounds/call-sound-2.wav")).toString(); }
bool SettingsManager::notificateUserPresence() const { return read("notificateUserPresence", true).toBool(); }
bool SettingsManager::notificateSessionInvitation() const { return read("notificateSessionInvitation", true).toBool(); }
bool SettingsManager::portForwardAuto() const { return read("portForwardAuto", true).toBool(); }
bool SettingsManager::autoHide() const { return read("autoHide", true).toBool(); }
bool SettingsManager::recordVideo() const { return read("recordVideo", false).toBool(); }
// The ports are stored as text and not checked, so code that needs a number has to parse them and
// handle text that is not a port. The three defaults differ, which keeps audio, video and control
// apart.
QString SettingsManager::portForwardAudio() const { return read("portForwardAudio", QStringLiteral("50000")).toString(); }
QString SettingsManager::portForwardVideo() const { return read("portForwardVideo", QStringLiteral("50001")).toString(); }
QString SettingsManager::portForwardControl() const { return read("portForwardControl", QStringLiteral("50002")).toString(); }
// clang-format on

// Each setter stores first and announces second, so a handler reading the
// property sees the new value. Equal values are announced too.
#define TARVANE_SETTING_SETTER(Setter, name, signalExpression)                                               \
    void SettingsManager::Setter                                                                             \
    {                                                                                                        \
        write(#name, value);                                                                                 \
        Q_EMIT signalExpression;                                                                             \
    }

// The second argument becomes both the key and nothing else: this line yields
// write("notificationsVolume", value). It must be spelled exactly as in the getter, or the getter
// would keep returning its default after a write. The signal expression is pasted as it stands and
// may use value.
TARVANE_SETTING_SETTER(setNotificationsVolume(float value), notificationsVolume, notificationsVolumeChanged())
TARVANE_SETTING_SETTER(
    setHardwareVideoEncoding(bool value), hardwareVideoEncoding, hardwareVideoEncodingChanged(value))
TARVANE_SETTING_SETTER(setVideoQuality(int value), videoQuality, videoQualityChanged(value))
TARVANE_SETTING_SETTER(setRunInBackground(bool value), runInBackground, runInBackgroundChanged(value))
TARVANE_SETTING_SETTER(setAlwaysOnTop(bool value), alwaysOnTop, alwaysOnTopChanged(value))
TARVANE_SETTING_SETTER(setRingtone(const QString& value), ringtone, ringtoneChanged())
TARVANE_SETTING_SETTER(
    setNotificateUserPresence(bool value), notificateUserPresence, notificateUserPresenceChanged(value))
TARVANE_SETTING_SETTER(setNotificateSessionInvitation(bool value), notificateSessionInvitation,
    notificateSessionInvitationChanged(value))
TARVANE_SETTING_SETTER(setPortForwardAuto(bool value), portForwardAuto, portForwardAutoChanged(value))
TARVANE_SETTING_SETTER(setAutoHide(bool value), autoHide, autoHideChanged(value))
TARVANE_SETTING_SETTER(setRecordVideo(bool value), recordVideo, recordVideoChanged(value))
TARVANE_SETTING_SETTER(
    setPortForwardAudio(const QString& value), portForwardAudio, portForwardAudioChanged(value))
TARVANE_SETTING_SETTER(
    setPortForwardVideo(const QString& value), portForwardVideo, portForwardVideoChanged(value))
TARVANE_SETTING_SETTER(
    setPortForwardControl(const QString& value), portForwardControl, portForwardControlChanged(value))

#undef TARVANE_SETTING_SETTER
