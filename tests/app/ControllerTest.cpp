/*
 * Builds real Controller objects against a fake of the web service and checks how their managers
 * are parented, ordered, connected and seen from QML. The service is started once and its address
 * put in the environment; each test then makes a Controller of its own. Creation order is read
 * from the controller's list of children, where QObject appends each child as it gets its parent.
 * The QML tests compile small components from strings and compare what these see with the C++
 * side.
 */
#include "app/Controller.h"

#include "app/Logger.h"
#include "app/SettingsManager.h"
#include "audio/AudioKernel.h"
#include "audio/AudioManager.h"
#include "audio/AudioPlayer.h"
#include "recording/FileManager.h"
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
#include "service/TokenStore.h"
#include "service/User.h"
#include "service/UserManager.h"
#include "session/RingBuffer.h"
#include "session/SessionManager.h"
#include "support/fakeservice/FakeService.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QtTest>

// How the Controller creates and wires the service managers.
class ControllerTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests: the account added in initTestCase() is the one for which
    // signedInUserReachesTheChannel() later issues a token.
    FakeService service;

private Q_SLOTS:
    void initTestCase()
    {
        // QSettings and QStandardPaths build their default locations from these two names, so they
        // are set before the first Controller exists.
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QVERIFY(service.listen());
        service.accounts().addAccount(
            QStringLiteral("Ada"), QStringLiteral("ada@example.org"), QStringLiteral("pw"));
        // Exported after listen() has succeeded and before any Controller is built, so the address
        // names a service that already answers.
        qputenv("TARVANE_SERVICE_URL", service.url().toUtf8());
    }

    // QtTest calls this after every test function, a failed one included, so an overridden
    // response or a token file does not reach the next test.
    void cleanup()
    {
        service.http().clearOverrides();
        QFile::remove(TokenStore::fallbackFilePath());
    }

    void userManagerIsAChildCreatedAfterTheSettings()
    {
        Controller controller;
        UserManager* users = controller.userManager();
        QVERIFY(users);
        QCOMPARE(users->parent(), &controller);
        // Reads the property through the meta-object, as QML does. A missing property gives an
        // invalid QVariant and so a null pointer, which fails here even if the C++ getter works.
        QCOMPARE(controller.property("userManager").value<UserManager*>(), users);
        const QObjectList children = controller.children();
        QVERIFY(children.indexOf(controller.settingsManager()) < children.indexOf(users));
    }

    void contactAndNotificationManagersFollowTheUserManager()
    {
        Controller controller;
        ContactManager* contacts = controller.contactManager();
        NotificationsManager* notifications = controller.notificationsManager();
        QVERIFY(contacts);
        QVERIFY(notifications);
        QCOMPARE(contacts->parent(), &controller);
        QCOMPARE(notifications->parent(), &controller);
        QCOMPARE(controller.property("contactManager").value<ContactManager*>(), contacts);
        QCOMPARE(controller.property("notificationsManager").value<NotificationsManager*>(), notifications);
        const QObjectList children = controller.children();
        const int users = children.indexOf(controller.userManager());
        QVERIFY(users < children.indexOf(contacts));
        QVERIFY(children.indexOf(contacts) < children.indexOf(notifications));

        auto* user = new User(controller.userManager());
        // Emitted by hand, so that no sign-in is needed. The comparisons follow without a turn of
        // the event loop, so both managers must have taken the user by the time the emit returns.
        Q_EMIT controller.userManager()->userChanged(user);
        QCOMPARE(contacts->user(), user);
        QCOMPARE(notifications->user(), user);
        // With a null user both managers must let go of the previous pointer, not keep it.
        Q_EMIT controller.userManager()->userChanged(nullptr);
        QVERIFY(!contacts->user());
        QVERIFY(!notifications->user());
    }

    // Each row pairs a QML type name with the C++ class it has to create. The two differ for
    // Contact, which QML knows as ContactObject.
    void contactTypesAreKnownToQml_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("className");
        QTest::newRow("ContactManager") << "ContactManager"
                                        << "ContactManager";
        QTest::newRow("NotificationsManager") << "NotificationsManager"
                                              << "NotificationsManager";
        QTest::newRow("ContactObject") << "ContactObject"
                                       << "Contact";
        QTest::newRow("ContactModel") << "ContactModel"
                                      << "ContactModel";
        QTest::newRow("ContactModelFilterName") << "ContactModelFilterName"
                                                << "ContactModelFilterName";
        QTest::newRow("ContactModelFilterParticipant") << "ContactModelFilterParticipant"
                                                       << "ContactModelFilterParticipant";
    }

    void contactTypesAreKnownToQml()
    {
        QFETCH(QString, type);
        QFETCH(QString, className);
        Controller controller;
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // For the row ContactObject this makes an import line followed by an empty ContactObject.
        // The empty url says that the source comes from no file.
        component.setData(QStringLiteral("import Tarvane 2.0\n%1 {}").arg(type).toUtf8(), QUrl());
        QScopedPointer<QObject> created(component.create());
        // create() returns null when the source does not compile; the component's error text then
        // says why.
        QVERIFY2(created, qPrintable(component.errorString()));
        // The source declares no properties of its own. If it did, the engine would give the
        // object a derived meta-object with another class name.
        QCOMPARE(QString::fromLatin1(created->metaObject()->className()), className);
    }

    // The kernel's sound-effect player and the audio file type, as the pages reach them.
    void audioFileAndPlayerFromQml()
    {
        Controller controller;
        AudioPlayer* player = controller.kernel()->audioPlayer();
        QVERIFY(player);
        QCOMPARE(player->parent(), controller.kernel());
        QCOMPARE(player->sampleRate(), 48000);
        QQmlEngine engine;
        // The controller is declared before the engine and the created object after both. Locals
        // are destroyed in reverse, so the bindings are gone before the controller they read.
        engine.rootContext()->setContextProperty("controller", &controller);
        QQmlComponent component(&engine);
        // The 3.0 import has the qualifier Files, which keeps its types apart from those of 2.0.
        // The calls in onCompleted run inside create(), so their effects can be checked right
        // after it.
        component.setData("import QtQml 2.15\n"
                          "import Tarvane 2.0\n"
                          "import Tarvane 3.0 as Files\n"
                          "QtObject {\n"
                          "  property var file: Files.AudioFile { sampleRate: 48000 }\n"
                          "  property string info: file.info\n"
                          "  property int duration: file.duration\n"
                          "  property var player: AudioPlayer {}\n"
                          "  Component.onCompleted: {\n"
                          "    controller.kernel.audioPlayer.play('qrc:/sounds/out-sound.wav', 0.5)\n"
                          "    controller.kernel.audioPlayer.play('qrc:/sounds/in-sound.wav', 0.5, 1)\n"
                          "    controller.kernel.audioPlayer.stop('qrc:/sounds/out-sound.wav')\n"
                          "  }\n"
                          "}\n",
            QUrl());
        QScopedPointer<QObject> created(component.create());
        QVERIFY2(created, qPrintable(component.errorString()));
        // The AudioFile was given a sample rate but no file, so the part before the first slash is
        // empty and the duration below is 0.
        QCOMPARE(created->property("info").toString(), QStringLiteral(" / 48000 / MONO"));
        QCOMPARE(created->property("duration").toInt(), 0);
        // The sounds hold slots 0 and 1. The first was stopped at the end of onCompleted and still
        // reports its slot: stopping ends the playing, not the assignment.
        QCOMPARE(player->slotOf("qrc:/sounds/out-sound.wav"), 0);
        QCOMPARE(player->slotOf("qrc:/sounds/in-sound.wav"), 1);
        QVERIFY(!player->isPlaying("qrc:/sounds/out-sound.wav"));
        QVERIFY(player->isPlaying("qrc:/sounds/in-sound.wav"));
        // Nothing reaches the shared sound server, which other tests record.
        player->stop("qrc:/sounds/in-sound.wav");
    }

    void networkManagerComesBeforeTheUserManager()
    {
        Controller controller;
        NetworkManager* network = controller.networkManager();
        QVERIFY(network);
        QCOMPARE(network->parent(), &controller);
        QCOMPARE(controller.property("networkManager").value<NetworkManager*>(), network);
        const QObjectList children = controller.children();
        // Together the two checks give the order settings, network, user.
        QVERIFY(children.indexOf(controller.settingsManager()) < children.indexOf(network));
        QVERIFY(children.indexOf(network) < children.indexOf(controller.userManager()));
    }

    // A stored token whose profile fetch met a service in trouble signs the
    // user in once the service answers again, and the channel follows.
    void signedInUserReachesTheChannel()
    {
        Controller controller;
        const QString token = service.accounts().issueToken(QStringLiteral("ada@example.org"));
        {
            // The write finishes asynchronously. Waiting for it puts the token in place before
            // editorReady() starts the account.
            TokenStore store;
            QSignalSpy written(&store, &TokenStore::writeFinished);
            store.write(token);
            QVERIFY(written.wait(5000));
        }
        service.http().setResponse("GET", QStringLiteral("/me"), FakeResponse::error(503));

        // Both spies are made before editorReady(), since a QSignalSpy records only what is
        // emitted after it was connected.
        QSignalSpy signedIn(controller.userManager(), &UserManager::userChanged);
        QSignalSpy greeted(controller.networkManager(), &NetworkManager::connected);
        controller.editorReady();
        QTRY_COMPARE(service.http().requests("GET", "/me").size(), 1);
        // Lifted only once the first request has reached the service. Lifted earlier, that request
        // could succeed and the recovery from the 503 would not be tested.
        service.http().clearOverrides();
        QVERIFY(signedIn.wait(8000)); // after the network manager's next access test
        QCOMPARE(controller.networkManager()->user(), controller.userManager()->user());
        // The channel may have connected during the wait for the user. wait() sees only new
        // emissions, so the count is looked at first.
        QVERIFY(greeted.count() > 0 || greeted.wait(8000));
        QTRY_VERIFY(!service.events().actions(QStringLiteral("hello")).isEmpty());
        QCOMPARE(service.events().actions(QStringLiteral("hello")).last().value("token").toString(), token);
    }

    void editorReadyStartsTheAccount()
    {
        const QString line = QStringLiteral("UserManager - API Version: 1.0.0");
        Controller controller;
        controller.editorReady();
        // Polled, because the line may be logged after editorReady() has returned; it must stand
        // in the console exactly once for the check to pass.
        QTRY_COMPARE(controller.logger()->console().count(line), 1);
    }

    // The session manager comes after the user manager and hands its active
    // state to the user and network managers.
    void sessionManagerIsWired()
    {
        Controller controller;
        SessionManager* sessions = controller.sessionManager();
        QVERIFY(sessions);
        QCOMPARE(controller.property("sessionManager").value<SessionManager*>(), sessions);
        const QObjectList children = controller.children();
        QVERIFY(children.indexOf(controller.userManager()) < children.indexOf(sessions));
        QVERIFY(children.indexOf(sessions) < children.indexOf(controller.audioManager()));
        QVERIFY(sessions->socketManager());

        // Both managers are checked as soon as the setter returns, in both directions, so the
        // state has to be passed on without the event loop.
        sessions->setActiveSession(true);
        QVERIFY(controller.userManager()->activeSession());
        QVERIFY(controller.networkManager()->activeSession());
        sessions->setActiveSession(false);
        QVERIFY(!controller.userManager()->activeSession());
        QVERIFY(!controller.networkManager()->activeSession());

        QQmlEngine engine;
        QQmlComponent component(&engine);
        // A SessionManager made by QML itself, apart from the controller's, shows that the type
        // can be created there and not just read from a property.
        component.setData("import Tarvane 2.0\nSessionManager {}", QUrl());
        QScopedPointer<QObject> created(component.create());
        QVERIFY2(qobject_cast<SessionManager*>(created.data()), qPrintable(component.errorString()));
    }

    // The recordings folder and the recorder come after the session manager; a
    // session start records when auto-start is on, a session end stops.
    void recordingManagersAreWired()
    {
        Controller controller;
        FileManager* files = controller.fileManager();
        RecordingManager* recordings = controller.recordingManager();
        QVERIFY(files && recordings);
        QCOMPARE(controller.property("fileManager").value<FileManager*>(), files);
        QCOMPARE(controller.property("recordingManager").value<RecordingManager*>(), recordings);
        const QObjectList children = controller.children();
        QVERIFY(children.indexOf(controller.sessionManager()) < children.indexOf(files));
        QVERIFY(children.indexOf(files) < children.indexOf(recordings));
        QCOMPARE(files->provider()->root(), FileManager::folderPath(QStringLiteral("Recordings")));

        SessionManager* sessions = controller.sessionManager();
        // The first session runs with auto-start off and must not record. The setting is then
        // turned on between sessions, so that the recording checked below begins with the
        // session's start.
        sessions->setActiveSession(true);
        QVERIFY(!recordings->recording());
        sessions->setActiveSession(false);
        recordings->setAutoStart(true);
        sessions->setActiveSession(true);
        QVERIFY(recordings->recording());
        sessions->setActiveSession(false);
        QVERIFY(!recordings->recording());
        // Switched back, so that a stored setting would not start recordings in a later test.
        recordings->setAutoStart(false);

        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("controller"), &controller);
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\nQtObject {\n"
                          "    property int listed: controller.fileManager.provider.entries.length\n"
                          "    property bool recording: controller.recordingManager.recording\n"
                          "}",
            QUrl());
        QScopedPointer<QObject> created(component.create());
        QVERIFY2(created, qPrintable(component.errorString()));
        // The count covers the whole recordings folder, so a file from elsewhere would break it.
        // The next test finds its files by path instead.
        QTRY_COMPARE(created->property("listed").toInt(), 2); // both files of the recording
        QCOMPARE(created->property("recording").toBool(), false);
    }

    // A row's size is read once, when the listing makes its entry (the page
    // calls size()); a recording grows after its file appeared. When it ends,
    // the listing is made again, so that the rows show what the files hold.
    void recordingsAreListedWithTheSizeTheyEndedWith()
    {
        Controller controller;
        RecordingManager* recordings = controller.recordingManager();
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("controller"), &controller);
        QQmlComponent component(&engine);
        // sizes is bound to entries: a new listing runs the loop again and calls size() on each
        // entry. A file that merely grows changes no property and leaves the map as it was.
        component.setData("import QtQml 2.15\nQtObject {\n"
                          "    property var entries: controller.fileManager.provider.entries\n"
                          "    property var sizes: {\n"
                          "        var sizes = {};\n"
                          "        for (var i = 0; i < entries.length; ++i)\n"
                          "            sizes[entries[i].path] = entries[i].size();\n"
                          "        return sizes;\n"
                          "    }\n"
                          "}",
            QUrl());
        QScopedPointer<QObject> created(component.create());
        QVERIFY2(created, qPrintable(component.errorString()));

        // A path that is not listed yet gives -1, which cannot be taken for the size of an empty
        // file.
        const auto listedSize
            = [&](const QString& path) { return created->property("sizes").toMap().value(path, -1).toInt(); };
        recordings->setRecording(true);
        QVERIFY(recordings->recording());
        // Both files are listed with 44 bytes before any audio is written; the sizes expected at
        // the end add the audio to that.
        QTRY_COMPARE(listedSize(recordings->sessionFilePath()), 44);
        QTRY_COMPARE(listedSize(recordings->soloFilePath()), 44);
        // Three blocks and 512 bytes more, so the test also covers audio beyond the three blocks.
        constexpr int bytes = 3 * RecordingManager::blockBytes + 512;
        const QByteArray silence(bytes, '\0');
        QVERIFY(recordings->isRecording());
        recordings->soloRing()->write(silence.constData(), bytes);
        recordings->sessionRing()->write(silence.constData(), bytes);
        recordings->flush();
        recordings->setRecording(false);
        // The file must be complete when setRecording(false) returns, so it is compared at once.
        // The listing may follow later and is polled.
        QCOMPARE(QFileInfo(recordings->sessionFilePath()).size(), qint64(44 + bytes));
        QTRY_COMPARE(listedSize(recordings->sessionFilePath()), 44 + bytes);
        QTRY_COMPARE(listedSize(recordings->soloFilePath()), 44 + bytes);
        // cleanup() does not touch the recordings folder, so the test removes its own two files.
        QVERIFY(QFile::remove(recordings->sessionFilePath()) && QFile::remove(recordings->soloFilePath()));
    }

    // A video recording that fails on its own is told as any recording's
    // failure: the window and the headless client listen to one signal.
    void aFailedVideoRecordingIsARecordingFailure()
    {
        Controller controller;
        QTemporaryDir folder;
        // An ordinary file takes the place of the folder. Nothing can be created below it,
        // whatever rights the tests run with.
        QFile blocker(folder.filePath(QStringLiteral("not a folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SoloVideoRecorder* video = controller.soloVideoRecorder();
        video->setFolder([&] { return blocker.fileName(); });
        // Listens on the recording manager, not on the video recorder where the failure arises,
        // because the passing on is what is tested.
        QSignalSpy failed(controller.recordingManager(), &RecordingManager::recordingFailed);
        video->start(QSize(160, 120), 25);
        QImage image(QSize(160, 120), QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        video->encode(QVideoFrame(image));
        // wait() needs an emission that comes after this point, so the failure has to arrive
        // through the event loop and not from within start() or encode().
        QVERIFY(failed.wait(30000));
        const QString message = failed.first().at(0).toString();
        QVERIFY2(message.startsWith(QStringLiteral("The video recording ")), qPrintable(message));
        QVERIFY2(message.contains(QFileInfo(video->filename()).fileName()), qPrintable(message));
        QVERIFY(!video->isRecording());
        // start() and the frame after it must lead to one message in all, not one each.
        QCOMPARE(failed.count(), 1);
    }

    void accountTypesAreKnownToQml()
    {
        Controller controller;
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import Tarvane 2.0\nUserModel { name: \"Ada\" }", QUrl());
        QScopedPointer<QObject> user(component.create());
        QVERIFY2(user, qPrintable(component.errorString()));
        // UserModel is the QML name of the C++ class User.
        QVERIFY(qobject_cast<User*>(user.data()));
        QCOMPARE(user->property("name").toString(), QStringLiteral("Ada"));

        QQmlComponent manager(&engine);
        manager.setData("import Tarvane 2.0\nUserManager {}", QUrl());
        QScopedPointer<QObject> created(manager.create());
        // The cast gives null both when nothing was created and when the object is of another
        // type, so one check covers the two.
        QVERIFY2(qobject_cast<UserManager*>(created.data()), qPrintable(manager.errorString()));
    }
};

// Supplies main() with an application object and runs the private slots in the order of their
// declaration. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(ControllerTest)
#include "ControllerTest.moc"
