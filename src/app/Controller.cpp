#include "app/Controller.h"

#include "app/Logger.h"
#include "app/SettingsManager.h"
#include "audio/AudioKernel.h"
#include "audio/AudioManager.h"
#include "audio/AudioPlayer.h"
#include "recording/AudioFile.h"
#include "recording/FileManager.h"
#include "recording/FileManagerEntry.h"
#include "recording/FileProvider.h"
#include "recording/RecordingManager.h"
#include "recording/SoloVideoRecorder.h"
#include "service/Contact.h"
#include "service/ContactManager.h"
#include "service/ContactModel.h"
#include "service/ContactModelFilterName.h"
#include "service/ContactModelFilterParticipant.h"
#include "service/NetworkManager.h"
#include "service/NotificationsManager.h"
#include "service/User.h"
#include "service/UserManager.h"
#include "session/Participant.h"
#include "session/SessionManager.h"
#include "ui/SignalAnalyserItem.h"
#include "ui/VideoScreenItem.h"
#include "ui/VolumeMeterItem.h"
#include "ui/WaveformView.h"
#include "video/CameraManager.h"
#include "video/VideoProvider.h"
#include "video/VideoScreen.h"

#include <QQuickView>
#include <QtQml>

namespace {
Controller* currentController = nullptr;
constexpr const char* qmlModule = "Tarvane";
} // namespace

static void initResources()
{
    // The resources live in a static library; make sure the linker keeps them.
    Q_INIT_RESOURCE(resources);
}

Controller::Controller(QObject* parent)
    : QObject(parent)
{
    currentController = this;
    initResources();
    registerQmlTypes();

    log = new Logger(this);
    settings = new SettingsManager(this);
    network = new NetworkManager(this);
    users = new UserManager(this);
    contacts = new ContactManager(this);
    notifications = new NotificationsManager(this);
    sessions = new SessionManager(this);
    // The recordings folder exists before anything records into it.
    files = new FileManager(this);
    recordings = new RecordingManager(this);
    // The port test binds the session's socket manager while no session runs.
    network->setSocketManager(sessions->socketManager());
    sessions->setContactManager(
        contacts, [this](const QString& userId) -> QObject* { return contacts->contactForUserId(userId); });
    cameras = new CameraManager(this);
    sessions->setCameraManager(cameras);
    // The session's camera follows the selection; the stored one is handed over
    // once now (the selection announces changes only).
    connect(cameras, &CameraManager::selectedCameraChanged, sessions, &SessionManager::setCamera);
    sessions->setCamera(cameras->selectedCamera());
    // The contacts that can still be invited leave out the session's participants.
    connect(sessions, &SessionManager::participantsModelChanged, contacts, [this] {
        contacts->contactsWithoutSessionParticipants()->setParticipants(sessions->participants());
    });

    // The signed-in user goes to the managers in this order: the session manager
    // opens the channel for a user and, at sign-out, leaves and says goodbye
    // before the network manager forgets the user.
    connect(users, &UserManager::userChanged, sessions, &SessionManager::setUser);
    connect(users, &UserManager::userChanged, contacts, &ContactManager::setUser);
    connect(users, &UserManager::userChanged, notifications, &NotificationsManager::setUser);
    connect(users, &UserManager::userChanged, network, &NetworkManager::setUser);
    // A profile fetch that failed while the service was unreachable is tried
    // again once the service answers.
    connect(network, &NetworkManager::accessTestSucceeded, users, &UserManager::retryFetchUser);

    audioKernel = new AudioKernel(this);
    audioKernel->setSessionSource(sessions);
    audioKernel->setRecordingSink(recordings);
    // The kernel lets go of the previous self participant before it is released.
    connect(sessions, &SessionManager::selfChanged, audioKernel,
        [this] { audioKernel->setSelfParticipant(sessions->self()); });
    connect(sessions, &SessionManager::activeSessionChanged, users, &UserManager::setActiveSession);
    connect(sessions, &SessionManager::activeSessionChanged, notifications,
        &NotificationsManager::setActiveSession);
    connect(sessions, &SessionManager::activeSessionChanged, network, &NetworkManager::setActiveSession);
    // A session start records when auto-start is on; a session end stops a recording.
    connect(sessions, &SessionManager::sessionStarted, recordings, &RecordingManager::sessionStarted);
    connect(sessions, &SessionManager::sessionEnded, recordings, &RecordingManager::sessionEnded);
    // The files of a recording that ended, however it ended, are listed with
    // the sizes they ended with.
    connect(recordings, &RecordingManager::recordingChanged, files, [this] {
        if (!recordings->recording())
            files->provider()->refresh();
    });

    // The own provider records its camera pictures and the input with one recorder
    // made after the session manager, so that it outlives every provider. A failed
    // recording switches the provider's recording off.
    soloVideo = new SoloVideoRecorder(this);
    soloVideo->setFolder([] { return FileManager::folderPath(QStringLiteral("Recordings")); });
    soloVideo->setSampleRate(audioKernel->sampleRate());
    connect(audioKernel, &AudioKernel::sampleRateChanged, soloVideo,
        [this] { soloVideo->setSampleRate(audioKernel->sampleRate()); });
    const auto giveRecorder = [this] {
        if (Participant* self = sessions->self())
            self->videoProvider()->setRecorder(soloVideo);
    };
    giveRecorder();
    connect(sessions, &SessionManager::selfChanged, soloVideo, giveRecorder);
    connect(soloVideo, &SoloVideoRecorder::failed, sessions, [this] {
        if (Participant* self = sessions->self())
            self->videoProvider()->setRecording(false);
    });
    connect(soloVideo, &SoloVideoRecorder::failed, recordings, &RecordingManager::videoRecordingFailed);

    // Last: its audio thread reaches into the managers made before it.
    audio = new AudioManager(this, audioKernel, audioKernel->audioPlayer());
    // While a session is active every block is session audio, whatever the mode.
    connect(sessions, &SessionManager::activeSessionChanged, audio, &AudioManager::setSessionActive);
}

Controller::~Controller()
{
    // "leave_session" goes out while the channel is still open.
    if (sessions->activeSession())
        sessions->leaveSession();
    // Stops the audio thread and closes the stream before anything it uses goes.
    delete audio;
    audio = nullptr;
    delete audioKernel;
    audioKernel = nullptr;
    // Nothing feeds the recording any more: it writes what it holds and closes.
    recordings->setRecording(false);
    // The channel says goodbye before anything it depends on goes.
    delete network;
    network = nullptr;
    delete sessions;
    sessions = nullptr;
    delete log;
    log = nullptr;
    if (currentController == this)
        currentController = nullptr;
}

void Controller::registerQmlTypes()
{
    qmlRegisterType<VideoScreenItem>(qmlModule, 2, 0, "VideoScreenItem");
    qmlRegisterType<UserManager>(qmlModule, 2, 0, "UserManager");
    qmlRegisterType<SessionManager>(qmlModule, 2, 0, "SessionManager");
    qmlRegisterType<ContactManager>(qmlModule, 2, 0, "ContactManager");
    qmlRegisterType<NotificationsManager>(qmlModule, 2, 0, "NotificationsManager");
    qmlRegisterType<User>(qmlModule, 2, 0, "UserModel");
    qmlRegisterType<Participant>(qmlModule, 2, 0, "ParticipantModel");
    qmlRegisterType<Contact>(qmlModule, 2, 0, "ContactObject");
    qmlRegisterType<ContactModel>(qmlModule, 2, 0, "ContactModel");
    qmlRegisterType<ContactModelFilterName>(qmlModule, 2, 0, "ContactModelFilterName");
    qmlRegisterType<ContactModelFilterParticipant>(qmlModule, 2, 0, "ContactModelFilterParticipant");
    qmlRegisterType<SignalAnalyserItem>(qmlModule, 2, 0, "SignalAnalyserItem");
    qmlRegisterType<VolumeMeterItem>(qmlModule, 2, 0, "VolumeMeterItem");
    qmlRegisterType<AudioKernel>(qmlModule, 2, 0, "AudioKernel");
    qmlRegisterType<FileManager>(qmlModule, 3, 0, "FileManager");
    qmlRegisterType<FileManagerEntry>(qmlModule, 3, 0, "FileManagerEntry");
    qmlRegisterAnonymousType<FileProvider>(qmlModule, 3); // the type of the manager's provider
    qmlRegisterType<WaveformView>(qmlModule, 3, 0, "WaveformView");
    qmlRegisterType<AudioFile>(qmlModule, 3, 0, "AudioFile");
    qmlRegisterType<SettingsManager>(qmlModule, 2, 0, "SettingsManager");
    qmlRegisterType<Logger>(qmlModule, 3, 0, "Logger");
    qmlRegisterType<RecordingManager>(qmlModule, 2, 0, "RecordingManager");
    qmlRegisterType<NetworkManager>(qmlModule, 2, 0, "NetworkManager");
    qmlRegisterType<AudioPlayer>(qmlModule, 2, 0, "AudioPlayer");
    qmlRegisterType<AudioManager>(qmlModule, 2, 0, "AudioManager");
    qmlRegisterType<VideoScreen>(qmlModule, 2, 0, "VideoScreen");
    qmlRegisterType<CameraManager>(qmlModule, 2, 0, "CameraManager");
    qmlRegisterType<VideoProvider>(qmlModule, 2, 0, "VideoProvider");
}

Controller* Controller::instance()
{
    return currentController;
}

QString Controller::version()
{
    return QStringLiteral("%1.%2.%3")
        .arg(TARVANE_VERSION_MAJOR)
        .arg(TARVANE_VERSION_MINOR)
        .arg(TARVANE_VERSION_PATCH);
}

void Controller::setView(QQuickView* view)
{
    mainView = view;
    Q_EMIT viewChanged();
}

Logger* Controller::logger() const
{
    return Logger::instance();
}

void Controller::editorReady()
{
    users->start();
    Q_EMIT editorAvailable();
}

// Text fields ask for and give back keyboard focus; nothing to do on this platform.
void Controller::grabFocus() { }
void Controller::releaseFocus() { }

void Controller::enterFullscreen()
{
    if (!mainView)
        return;
    fullscreen = true;
    mainView->showFullScreen();
    Q_EMIT isFullscreenChanged();
}

void Controller::exitFullscreen()
{
    if (!mainView)
        return;
    fullscreen = false;
    mainView->showNormal();
    Q_EMIT isFullscreenChanged();
}

// No system notifications are shown on this platform.
void Controller::postNotification(const QString&, const QString&) { }
