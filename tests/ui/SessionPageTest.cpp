#include "app/Controller.h"
#include "recording/RecordingManager.h"
#include "service/NetworkManager.h"
#include "service/User.h"
#include "service/UserManager.h"
#include "session/Participant.h"
#include "session/SessionManager.h"
#include "support/HeadlessProcess.h"
#include "support/LocalServiceProcess.h"
#include "support/MainWindow.h"
#include "support/NoGatewayDiscovery.h"
#include "support/PulseModules.h"
#include "support/QmlWarnings.h"
#include "support/Tones.h"
#include "support/WindowDriver.h"
#include "ui/VolumeMeterItem.h"
#include "video/VideoProvider.h"

#include <QAbstractVideoSurface>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

namespace {

const int rate = 48000;
// How long a step between the window and its peer may take before it counts
// as hung: the sanitized clients start and answer slowly on a busy machine.
const int patience = 90000;
const double toneFrequency = 660;

// The amplitude of frequency in the strongest 100 ms of mono 16-bit samples:
// a gap in the output (a late block under load) does not lower it.
double amplitudeAt(const QByteArray& bytes, double frequency)
{
    const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData());
    return Tones::strongest(std::vector<int16_t>(samples, samples + bytes.size() / 2), frequency, frequency)
        .first;
}

// An HTTP server on loopback that answers every request with a one-pixel PNG
// and keeps the path asked for: the place where markup in a peer's name would
// send the window.
class PictureServer : public QObject
{
public:
    PictureServer()
    {
        QImage pixel(1, 1, QImage::Format_RGB32);
        pixel.fill(Qt::white);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        pixel.save(&buffer, "PNG");
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server.nextPendingConnection()) {
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                connect(client, &QTcpSocket::readyRead, client, [this, client] {
                    // The request line is all it reads; one answer a connection.
                    if (!client->canReadLine() || client->property("answered").toBool())
                        return;
                    client->setProperty("answered", true);
                    asked.append(
                        QString::fromLatin1(client->readLine().trimmed()).section(QLatin1Char(' '), 1, 1));
                    client->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n"
                                  "Content-Length: "
                        + QByteArray::number(png.size()) + "\r\n\r\n" + png);
                    client->disconnectFromHost();
                });
            }
        });
    }

    bool listen() { return server.listen(QHostAddress::LocalHost); }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    QStringList asked; // the paths requested, in order

private:
    QTcpServer server;
    QByteArray png;
};

} // namespace

// Drives the session page of the real window as a person would, against a
// tarvane-headless peer on tarvane-localservice, with real audio on the
// private PulseAudio server: the peer plays a tone into its input and shares
// its screen; the window shows the peer's tile with its picture, the peer's
// mixer track meters the tone, its latency shows, recording leaves the two
// WAV files and muting the peer silences it in the window's output. Every
// step saves a screenshot under <build>/screenshots.
class SessionPageTest : public QObject
{
    Q_OBJECT

private:
    QProcess service;
    QString serviceUrl;
    QString shots = QStringLiteral(TARVANE_BINARY_DIR "/screenshots");
    QString tag = QString::number(QCoreApplication::applicationPid());
    PulseModules pulseModules;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<QQuickView> view;
    // Automatic port forwarding is on in a fresh settings store: its search
    // for a router stays here.
    NoGatewayDiscovery discovery;

    // A null sink of this test; its monitor is the matching source.
    QString device(const QString& name) const { return QStringLiteral("tarvane_page_%1_%2").arg(name, tag); }

    // The first item below root (root included) with that object name.
    static QQuickItem* find(QQuickItem* root, const QString& name)
    {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        const QList<QQuickItem*> children = root->childItems();
        for (QQuickItem* child : children) {
            if (QQuickItem* found = find(child, name))
                return found;
        }
        return nullptr;
    }

    QQuickItem* item(const QString& name) const
    {
        // Dialogs live in the window's overlay, apart from the pages.
        QQuickItem* found = find(view->contentItem(), name);
        if (!found)
            found = view->rootObject()->findChild<QQuickItem*>(name);
        return found;
    }

    QQuickItem* sessionItem(const QString& name) const
    {
        return find(item(QStringLiteral("sessionPage")), name);
    }

    QObject* pageOnTop() const
    {
        return item(QStringLiteral("pageStack"))->property("currentItem").value<QObject*>();
    }

    bool stackSettled() const { return !item(QStringLiteral("pageStack"))->property("busy").toBool(); }

    void click(QQuickItem* target) const { QVERIFY(WindowDriver::click(view.get(), target)); }

    void type(const QString& text) const { WindowDriver::type(view.get(), text); }

    bool screenshot(const QString& name) const { return WindowDriver::screenshot(view.get(), shots, name); }

    // About seconds of what the window plays, from its output's monitor.
    QByteArray listen(double seconds)
    {
        QProcess recorder;
        recorder.start(QStringLiteral("parec"),
            {QStringLiteral("-d"), device(QStringLiteral("out")) + ".monitor",
                QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                QStringLiteral("--channels=1"), QStringLiteral("--raw")});
        if (!recorder.waitForStarted(10000))
            return QByteArray();
        QByteArray heard;
        const int wanted = int(seconds * rate) * 2;
        const bool enough = QTest::qWaitFor(
            [&] {
                heard += recorder.readAllStandardOutput();
                return heard.size() >= wanted;
            },
            20000);
        recorder.kill();
        recorder.waitForFinished(5000);
        return enough ? heard.left(wanted) : QByteArray();
    }

    // Signs the window in by typing into the sign-in page.
    void signIn(const QString& email, const QString& password)
    {
        QTRY_VERIFY(item(QStringLiteral("signinEmail")));
        // Typed again should a busy start-up have taken keys away from a field.
        for (const auto& [field, text] : {std::pair<QString, QString>{QStringLiteral("signinEmail"), email},
                 {QStringLiteral("signinPassword"), password}}) {
            for (int attempt = 0; attempt < 3 && item(field)->property("text").toString() != text;
                 ++attempt) {
                click(item(field));
                QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
                type(text);
            }
            QCOMPARE(item(field)->property("text").toString(), text);
        }
        QSignalSpy channelOpen(controller->networkManager(), &NetworkManager::connected);
        click(item(QStringLiteral("signinButton")));
        QTRY_VERIFY_WITH_TIMEOUT(controller->userManager()->user() != nullptr, patience);
        // Invitations reach the window over its event channel, and answering
        // one needs the STUN server.
        QTRY_VERIFY_WITH_TIMEOUT(!channelOpen.isEmpty(), patience);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->networkManager()->stunHost().isEmpty(), patience);
        QTRY_COMPARE(pageOnTop(), item(QStringLiteral("homePage")));
        QTRY_VERIFY(stackSettled());
    }

    // Runs one short-lived headless client's commands to their end.
    void runClient(const QString& profile, const QStringList& commands, QStringList* output = nullptr)
    {
        HeadlessProcess client(profile, serviceUrl);
        for (const QString& command : commands)
            client.command(command);
        client.command(QStringLiteral("quit"));
        QTRY_COMPARE_WITH_TIMEOUT(client.process.state(), QProcess::NotRunning, patience);
        QCOMPARE(client.process.exitCode(), 0);
        if (output)
            *output = client.output;
    }

    // Makes an account through the service as another client would; its status.
    int signUp(const QString& name, const QString& email, const QString& password)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(serviceUrl + QStringLiteral("/auth/signup")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QJsonObject body{{"name", name}, {"email", email}, {"password", password}};
        std::unique_ptr<QNetworkReply> reply(
            network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(patience);
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Whether the text item draws its text as written, and that text.
    static void showsAsWritten(QQuickItem* text, const QString& expected)
    {
        QVERIFY(text);
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(text->property("text").toString(), expected);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("No private PulseAudio server: run through scripts/test");
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationVersion(Controller::version());
        QVERIFY(QDir().mkpath(shots));

        for (const auto& [name, channels] : {std::pair<QString, int>{QStringLiteral("in"), 1},
                 {QStringLiteral("out"), 2}, {QStringLiteral("peer_in"), 1}, {QStringLiteral("peer_out"), 2}})
            QVERIFY(pulseModules.loadNullSink(device(name), channels));

        serviceUrl = startLocalService(service);
        QVERIFY(!serviceUrl.isEmpty());
        // Before the first Controller: the service endpoints are fixed at first use.
        qputenv("TARVANE_SERVICE_URL", serviceUrl.toUtf8());

        // The window hears through its own devices; its bars stay, so that every
        // click finds its button where the screenshots show it.
        QSettings settings;
        settings.setValue(
            QStringLiteral("audioManager/inputDeviceName"), "Monitor of " + device(QStringLiteral("in")));
        settings.setValue(QStringLiteral("audioManager/outputDeviceName"), device(QStringLiteral("out")));
        settings.setValue(QStringLiteral("settingsManager/autoHide"), false);
        settings.sync();
    }

    void init()
    {
        controller = std::make_unique<Controller>();
        discovery.install(*controller);
        view = showMainWindow(*controller);
        QVERIFY(view);
    }

    void cleanup()
    {
        // Signed out, so that the next window starts at the sign-in page.
        if (controller->userManager()->user()) {
            controller->userManager()->logout();
            QTRY_VERIFY_WITH_TIMEOUT(!controller->userManager()->user(), patience);
        }
        view.reset();
        controller.reset();
        QCOMPARE(QmlWarnings::instance()->take(), QStringList());
    }

    void cleanupTestCase()
    {
        if (service.state() != QProcess::NotRunning) {
            service.kill();
            service.waitForFinished(5000);
        }
        pulseModules.unloadAll();
    }

    void sessionWithAHeadlessPeer()
    {
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
        const QString email = QStringLiteral("lin.%1@example.org").arg(stamp);
        const QString peerEmail = QStringLiteral("max.%1@example.org").arg(stamp);
        const QString password = QStringLiteral("counterpoint");

        // Two accounts that are contacts.
        runClient(profiles.filePath(QStringLiteral("setup")),
            {QStringLiteral("signup Lin %1 %2").arg(email, password),
                QStringLiteral("signup Max %1 %2").arg(peerEmail, password),
                QStringLiteral("signin %1 %2").arg(peerEmail, password),
                QStringLiteral("invite-contact %1").arg(email), QStringLiteral("signout")});
        QStringList accepted;
        runClient(profiles.filePath(QStringLiteral("lin")),
            {QStringLiteral("signin %1 %2").arg(email, password), QStringLiteral("accept-contact"),
                QStringLiteral("signout")},
            &accepted);
        if (QTest::currentTestFailed())
            return;
        QString userId;
        for (const QString& line : qAsConst(accepted)) {
            if (line.startsWith(QLatin1String("signed-in ")))
                userId = line.mid(10);
        }
        QVERIFY(!userId.isEmpty());

        // The peer, on its own devices, with a tone in its input.
        const QString peerProfile = profiles.filePath(QStringLiteral("max"));
        {
            QSettings peerSettings(peerProfile + "/config/Tarvane/Tarvane.conf", QSettings::IniFormat);
            peerSettings.setValue(QStringLiteral("audioManager/inputDeviceName"),
                "Monitor of " + device(QStringLiteral("peer_in")));
            peerSettings.setValue(
                QStringLiteral("audioManager/outputDeviceName"), device(QStringLiteral("peer_out")));
        }
        QProcess player;
        player.start(QStringLiteral("pacat"),
            {QStringLiteral("-d"), device(QStringLiteral("peer_in")), QStringLiteral("--format=s16le"),
                QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), QStringLiteral("--raw")});
        QVERIFY(player.waitForStarted(10000));
        player.write(Tones::bytes(Tones::sine(toneFrequency, 240)));
        const auto stopPlayer = qScopeGuard([&] {
            player.kill();
            player.waitForFinished(5000);
        });
        HeadlessProcess peer(peerProfile, serviceUrl);
        peer.command(QStringLiteral("signin %1 %2").arg(peerEmail, password));
        QTRY_VERIFY_WITH_TIMEOUT(peer.has(QStringLiteral("online")), patience);

        // The window signs in; the peer invites it and it answers with audio.
        signIn(email, password);
        peer.command(QStringLiteral("queue %1").arg(userId));
        peer.command(QStringLiteral("create Jam"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("acceptAudioButton"))
                && item(QStringLiteral("acceptAudioButton"))->isVisible(),
            patience);
        click(item(QStringLiteral("acceptAudioButton")));
        QTRY_COMPARE_WITH_TIMEOUT(pageOnTop(), item(QStringLiteral("sessionPage")), patience);
        QTRY_VERIFY(stackSettled());
        SessionManager* sessions = controller->sessionManager();
        QTRY_COMPARE_WITH_TIMEOUT(sessions->participants().size(), 1, patience);
        // Its endpoints were found without the real search for a router.
        QVERIFY(discovery.calls() > 0);
        Participant* max = sessions->participants().first();
        QCOMPARE(max->name(), QStringLiteral("Max"));
        QTRY_VERIFY(sessionItem(QStringLiteral("tile1")));
        QVERIFY(sessionItem(QStringLiteral("tile0"))->isVisible()
            && sessionItem(QStringLiteral("tile1"))->isVisible());

        // The peer's screen fills its tile: its video output shows the frames.
        peer.command(QStringLiteral("share-screen on"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.has(QStringLiteral("video true")), patience);
        QTRY_VERIFY_WITH_TIMEOUT(max->videoProvider()->videoSurface()
                && max->videoProvider()->videoSurface()->isActive()
                && max->videoProvider()->videoSurface()->surfaceFormat().frameWidth() > 0,
            patience);

        // Its latency shows under the information button.
        click(sessionItem(QStringLiteral("infoButton1")));
        QTRY_VERIFY(sessionItem(QStringLiteral("latencyBox1"))->isVisible());
        // The figure includes what waits in the receive ring, which the audio
        // thread changes all the time; the text shows it as last announced.
        // The connection ends with this scope's guard, even when the check fails.
        int announced = -1;
        QObject announcing;
        QObject::connect(max, &Participant::averageLatencyChanged, &announcing,
            [&announced, max] { announced = max->averageLatency(); });
        QTRY_VERIFY_WITH_TIMEOUT(announced > 0
                && sessionItem(QStringLiteral("latencyText1"))->property("text").toString()
                    == QStringLiteral("Latency - %1 ms").arg(announced),
            patience);
        QVERIFY(screenshot(QStringLiteral("session-01-two-tiles")));

        // The mixer: the peer's track meters its tone.
        click(sessionItem(QStringLiteral("mixerButton")));
        QTRY_VERIFY(sessionItem(QStringLiteral("mixerPanel"))->isEnabled());
        QQuickItem* track = sessionItem(QStringLiteral("track2"));
        QVERIFY(track);
        auto* meter = qobject_cast<VolumeMeterItem*>(
            find(track, QStringLiteral("trackMeter"))->property("instance").value<QObject*>());
        QVERIFY(meter);
        QCOMPARE(max->volumeMeter(), meter);
        QTRY_VERIFY_WITH_TIMEOUT(meter->dbLeft() > -40, patience);
        QVERIFY(screenshot(QStringLiteral("session-02-mixer")));

        // The window plays the peer's tone, into its own device.
        QTRY_VERIFY_WITH_TIMEOUT(
            PulseModules::playingInto({device(QStringLiteral("out")), device(QStringLiteral("peer_out"))}),
            patience);
        QTRY_VERIFY_WITH_TIMEOUT(amplitudeAt(listen(1), toneFrequency) > 1000, patience);

        // Recording from the page: the session and the solo file.
        RecordingManager* recordings = controller->recordingManager();
        QSignalSpy finished(recordings, &RecordingManager::recordingFinished);
        click(sessionItem(QStringLiteral("recordButton")));
        QTRY_VERIFY(recordings->recording());
        QTRY_VERIFY(sessionItem(QStringLiteral("recordButton"))->property("checked").toBool());
        // The box counts the recording's time.
        const QString started = recordings->elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(recordings->elapsed() != started, patience);
        QTRY_COMPARE(
            sessionItem(QStringLiteral("counterText"))->property("text").toString(), recordings->elapsed());
        QVERIFY(screenshot(QStringLiteral("session-03-recording")));
        click(sessionItem(QStringLiteral("recordButton")));
        QVERIFY(!finished.isEmpty() || finished.wait(patience));
        QVERIFY(!recordings->recording());
        for (const QVariant& path : finished.first()) {
            const QFileInfo file(path.toString());
            QVERIFY2(file.exists(), qPrintable(path.toString()));
            // More than the header: a second of 16-bit stereo at least.
            QVERIFY2(file.size() > 44 + rate * 4, qPrintable(path.toString()));
            QVERIFY(file.fileName().endsWith(QLatin1String(" - Session.wav"))
                || file.fileName().endsWith(QLatin1String(" - Solo.wav")));
        }

        // Muting the peer silences it in the window's output.
        click(find(track, QStringLiteral("muteButton")));
        QTRY_VERIFY(max->muted());
        QTRY_VERIFY_WITH_TIMEOUT(amplitudeAt(listen(1), toneFrequency) < 50, patience);
        QVERIFY(screenshot(QStringLiteral("session-04-muted")));

        // The settings dialog over the session: the devices in use, no tests.
        click(sessionItem(QStringLiteral("sessionSettingsButton")));
        QTRY_VERIFY(item(QStringLiteral("settingsOkButton"))
            && item(QStringLiteral("settingsOkButton"))->isVisible());
        QCOMPARE(find(item(QStringLiteral("sessionAudioSettings")), QStringLiteral("outputDeviceDropdown"))
                     ->property("displayText")
                     .toString(),
            device(QStringLiteral("out")));
        QVERIFY(
            !find(item(QStringLiteral("sessionAudioSettings")), QStringLiteral("testButtons"))->isVisible());
        QVERIFY(screenshot(QStringLiteral("session-05-settings")));
        click(item(QStringLiteral("settingsOkButton")));
        QTRY_VERIFY(!item(QStringLiteral("settingsOkButton")));

        // Leaving returns to the home page; the peer, alone, ends its session.
        click(sessionItem(QStringLiteral("leaveButton")));
        QTRY_COMPARE_WITH_TIMEOUT(pageOnTop(), item(QStringLiteral("homePage")), patience);
        QTRY_VERIFY_WITH_TIMEOUT(peer.has(QStringLiteral("active false")), patience);
        peer.command(QStringLiteral("quit"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.process.state(), QProcess::NotRunning, patience);
        QCOMPARE(peer.process.exitCode(), 0);
    }

    // A peer's name is outside text: markup in it shows as written wherever
    // the window shows the name (notifications, contacts, the invitation,
    // the session's tile and mixer track, the gain slider's tool tip) and
    // never makes the window fetch what it names.
    void markupInAPeersNameShowsAsWritten()
    {
        PictureServer pictures;
        QVERIFY(pictures.listen());
        const QString name
            = QStringLiteral("<img src=\"%1\">Max").arg(pictures.url(QStringLiteral("/name.png")));
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
        const QString email = QStringLiteral("lin.%1@example.org").arg(stamp);
        const QString peerEmail = QStringLiteral("max.%1@example.org").arg(stamp);
        const QString password = QStringLiteral("counterpoint");
        QCOMPARE(signUp(QStringLiteral("Lin"), email, password), 201);
        QCOMPARE(signUp(name, peerEmail, password), 201);
        runClient(profiles.filePath(QStringLiteral("setup")),
            {QStringLiteral("signin %1 %2").arg(peerEmail, password),
                QStringLiteral("invite-contact %1").arg(email), QStringLiteral("signout")});
        if (QTest::currentTestFailed())
            return;

        // The request in the notifications: the name, escaped into the title.
        signIn(email, password);
        if (QTest::currentTestFailed())
            return;
        const QString userId = controller->userManager()->user()->id();
        click(WindowDriver::descendant(
            item(QStringLiteral("navigation")), QStringLiteral("notificationsButton")));
        QTRY_VERIFY(item(QStringLiteral("notificationsPane"))->isVisible());
        QQuickItem* request = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (request = WindowDriver::descendant(
                 item(QStringLiteral("notificationsList")), QStringLiteral("notificationRow0"))),
            patience);
        QCOMPARE(WindowDriver::descendant(request, QStringLiteral("notificationTitle"))
                     ->property("text")
                     .toString(),
            QStringLiteral("Received contact request from <b>%1</b>").arg(name.toHtmlEscaped()));
        QVERIFY(screenshot(QStringLiteral("session-06-markup-notification")));
        click(WindowDriver::descendant(request, QStringLiteral("acceptRequestButton")));

        // The contact.
        click(WindowDriver::descendant(item(QStringLiteral("navigation")), QStringLiteral("contactsButton")));
        QTRY_VERIFY(item(QStringLiteral("contactsPane"))->isVisible());
        QQuickItem* contact = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((contact = WindowDriver::descendant(
                                      item(QStringLiteral("contactsList")), QStringLiteral("contactRow0"))),
            patience);
        showsAsWritten(WindowDriver::descendant(contact, QStringLiteral("contactName")), name);
        QVERIFY(screenshot(QStringLiteral("session-07-markup-contact")));

        // The invitation.
        HeadlessProcess peer(profiles.filePath(QStringLiteral("max")), serviceUrl);
        peer.command(QStringLiteral("signin %1 %2").arg(peerEmail, password));
        QTRY_VERIFY_WITH_TIMEOUT(peer.has(QStringLiteral("online")), patience);
        peer.command(QStringLiteral("queue %1").arg(userId));
        peer.command(QStringLiteral("create Jam"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("acceptAudioButton"))
                && item(QStringLiteral("acceptAudioButton"))->isVisible(),
            patience);
        showsAsWritten(item(QStringLiteral("callerName")), name);
        QVERIFY(screenshot(QStringLiteral("session-08-markup-invitation")));
        click(item(QStringLiteral("acceptAudioButton")));

        // The session: the tile, the mixer track and its gain slider's tool tip.
        QTRY_COMPARE_WITH_TIMEOUT(pageOnTop(), item(QStringLiteral("sessionPage")), patience);
        QTRY_VERIFY(stackSettled());
        QTRY_VERIFY_WITH_TIMEOUT(sessionItem(QStringLiteral("tile1")), patience);
        QQuickItem* initials
            = WindowDriver::descendant(sessionItem(QStringLiteral("tile1")), QStringLiteral("initials"));
        QVERIFY(initials);
        QQuickItem* picture = initials->parentItem();
        QCOMPARE(picture->property("name").toString(), name);
        showsAsWritten(initials, picture->property("initials").toString());
        click(sessionItem(QStringLiteral("mixerButton")));
        QTRY_VERIFY(sessionItem(QStringLiteral("mixerPanel"))->isEnabled());
        QQuickItem* track = sessionItem(QStringLiteral("track2"));
        QVERIFY(track);
        QQuickItem* trackPicture = find(track, QStringLiteral("trackPicture"));
        QVERIFY(trackPicture);
        QCOMPARE(trackPicture->property("name").toString(), name);
        showsAsWritten(
            find(trackPicture, QStringLiteral("initials")), trackPicture->property("initials").toString());
        QQuickItem* slider = find(track, QStringLiteral("gainSlider"));
        QVERIFY(slider);
        QTest::mouseMove(view.get(), WindowDriver::centreOf(slider));
        QObject* toolTip = slider->findChild<QObject*>(QStringLiteral("gainToolTip"));
        QVERIFY(toolTip);
        QTRY_VERIFY_WITH_TIMEOUT(toolTip->property("opened").toBool(), patience);
        showsAsWritten(toolTip->property("contentItem").value<QQuickItem*>(), "Adjust " + name + " gain");
        QVERIFY(screenshot(QStringLiteral("session-09-markup-gain-tooltip")));

        // A picture the window loads after all that, through the same loader
        // a picture in markup would use, comes after any such fetch.
        QQmlComponent probe(view->engine());
        probe.setData(QStringLiteral("import QtQuick 2.15; Image { source: \"%1\" }")
                          .arg(pictures.url(QStringLiteral("/after.png")))
                          .toUtf8(),
            QUrl());
        std::unique_ptr<QObject> image(probe.create());
        QVERIFY2(image, qPrintable(probe.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(pictures.asked.contains(QStringLiteral("/after.png")), patience);
        QCOMPARE(pictures.asked, QStringList{QStringLiteral("/after.png")});

        click(sessionItem(QStringLiteral("leaveButton")));
        QTRY_COMPARE_WITH_TIMEOUT(pageOnTop(), item(QStringLiteral("homePage")), patience);
        QTRY_VERIFY_WITH_TIMEOUT(peer.has(QStringLiteral("active false")), patience);
        peer.command(QStringLiteral("quit"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.process.state(), QProcess::NotRunning, patience);
        QCOMPARE(peer.process.exitCode(), 0);
    }
};

QTEST_MAIN(SessionPageTest)
#include "SessionPageTest.moc"
