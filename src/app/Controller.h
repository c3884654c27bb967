/*
 * Gives QML and C++ one place to reach the managers, the window and the fullscreen state. Pages
 * see the object as the context property "controller", while C++ code uses the plain getters.
 * runClient creates it, passes it the view, has the pages loaded, and deletes it once the pages
 * are gone. The manager properties are CONSTANT, so QML does not expect their pointers to change:
 * they must be in place before the first page loads.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickView>
#include <QString>

// Forward declarations are enough because the header only stores and returns pointers; code that
// calls a manager includes that manager's own header.
class AudioKernel;
class AudioManager;
class CameraManager;
class ContactManager;
class FileManager;
class Logger;
class NetworkManager;
class NotificationsManager;
class RecordingManager;
class SoloVideoRecorder;
class SessionManager;
class SettingsManager;
class UserManager;

// The root object: registers the QML types, creates every manager as its child
// in a fixed order, wires them together and hands them to the QML pages through
// its constant properties.
class Controller : public QObject
{
    Q_OBJECT
    Q_PROPERTY(UserManager* userManager READ userManager CONSTANT)
    Q_PROPERTY(ContactManager* contactManager READ contactManager CONSTANT)
    Q_PROPERTY(NotificationsManager* notificationsManager READ notificationsManager CONSTANT)
    Q_PROPERTY(SettingsManager* settingsManager READ settingsManager CONSTANT)
    Q_PROPERTY(SessionManager* sessionManager READ sessionManager CONSTANT)
    Q_PROPERTY(AudioManager* audioManager READ audioManager CONSTANT)
    Q_PROPERTY(RecordingManager* recordingManager READ recordingManager CONSTANT)
    Q_PROPERTY(FileManager* fileManager READ fileManager CONSTANT)
    Q_PROPERTY(AudioKernel* kernel READ kernel CONSTANT)
    Q_PROPERTY(CameraManager* cameraManager READ cameraManager CONSTANT)
    Q_PROPERTY(bool plugin READ plugin CONSTANT)
    Q_PROPERTY(bool development READ development CONSTANT)
    Q_PROPERTY(Logger* logger READ logger CONSTANT)
    Q_PROPERTY(bool isFullscreen READ isFullscreen NOTIFY isFullscreenChanged)
    Q_PROPERTY(NetworkManager* networkManager READ networkManager CONSTANT)
    Q_PROPERTY(bool accessibilityEnabled READ accessibilityEnabled CONSTANT)

public:
    explicit Controller(QObject* parent = nullptr);
    // runClient deletes the controller by hand, after the root item is unloaded and while the view
    // and the application still exist, rather than leaving it to its parent.
    ~Controller() override;

    static Controller* instance();
    // Static because runClient sets the application version from it before a Controller exists.
    static QString version();

    // runClient calls this before setUpMainView loads the root page, so view() already works when
    // the pages start.
    void setView(QQuickView* view);
    QQuickView* view() const { return mainView; }

    UserManager* userManager() const { return users; }
    ContactManager* contactManager() const { return contacts; }
    NotificationsManager* notificationsManager() const { return notifications; }
    SettingsManager* settingsManager() const { return settings; }
    SessionManager* sessionManager() const { return sessions; }
    AudioManager* audioManager() const { return audio; }
    RecordingManager* recordingManager() const { return recordings; }
    FileManager* fileManager() const { return files; }
    AudioKernel* kernel() const { return audioKernel; }
    CameraManager* cameraManager() const { return cameras; }
    // The recorder of the own camera and input ("... - Solo.mp4").
    SoloVideoRecorder* soloVideoRecorder() const { return soloVideo; }
    bool plugin() const { return false; }
    bool development() const { return false; }
    Logger* logger() const;
    bool isFullscreen() const { return fullscreen; }
    NetworkManager* networkManager() const { return network; }
    bool accessibilityEnabled() const { return accessibility; }

public Q_SLOTS:
    // setUpMainView invokes this slot by its name as a string. Renaming it or adding a parameter
    // would still compile, but the call would fail at run time.
    void editorReady();
    void grabFocus();
    void releaseFocus();
    void enterFullscreen();
    void exitFullscreen();
    void postNotification(const QString& title, const QString& message);

Q_SIGNALS:
    void editorAvailable();
    void viewChanged();
    // QML reads isFullscreen again only on this signal, so it has to follow a change of the
    // fullscreen field, not precede it.
    void isFullscreenChanged();

private:
    void registerQmlTypes();

    bool fullscreen = false;
    // Exposed as CONSTANT, so it needs its final value before QML reads it.
    bool accessibility = false;
    // A QPointer turns null by itself when the view is destroyed, so view() may return null then,
    // as it does before setView.
    QPointer<QQuickView> mainView;
    Logger* log = nullptr;
    NetworkManager* network = nullptr;
    UserManager* users = nullptr;
    ContactManager* contacts = nullptr;
    NotificationsManager* notifications = nullptr;
    SettingsManager* settings = nullptr;
    SessionManager* sessions = nullptr;
    CameraManager* cameras = nullptr;
    AudioKernel* audioKernel = nullptr;
    AudioManager* audio = nullptr;
    FileManager* files = nullptr;
    RecordingManager* recordings = nullptr;
    // Has a getter but no property, so it is reached from C++ and not from QML.
    SoloVideoRecorder* soloVideo = nullptr;
};
