/*
 * Runs the application's main window inside a Qt Test program and works it with mouse and key
 * events, checking what the items show against the state of the Controller behind them. The
 * service process, its URL and the recordings folder are set up once and shared by the run, while
 * each test function gets its own Controller, its own view and a newly made account. The order
 * matters: the URL goes into the environment before a Controller exists, and the discovery double
 * goes in before the window is shown. Teardown signs out, destroys the view before the Controller,
 * and then fails the test if QML warnings were collected.
 */
#include "app/Controller.h"
#include "app/SettingsManager.h"
#include "app/Startup.h"
#include "audio/AudioKernel.h"
#include "audio/AudioPlayer.h"
#include "service/UserManager.h"
#include "support/LocalServiceProcess.h"
#include "support/MonitorRecorder.h"
#include "support/NoGatewayDiscovery.h"
#include "support/QmlWarnings.h"
#include "support/RecordingFolderDouble.h"
#include "support/WindowDriver.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

// The settings and recordings pages of the real window, driven as a person
// would with synthesized input against tarvane-localservice: every settings
// section, the port test, the ringtone preview, and a recording listed, drawn,
// played (heard on the private sound server) and deleted. Screenshots go to
// <build>/screenshots.
class SettingsPageTest : public QObject
{
    Q_OBJECT

private:
    QProcess service;
    QString serviceUrl;
    QString shots = QStringLiteral(TARVANE_BINARY_DIR "/screenshots");
    std::unique_ptr<Controller> controller;
    // Declared after controller, so it is also destroyed before it, in the order cleanup()
    // follows.
    std::unique_ptr<QQuickView> view;
    RecordingFolderDouble recordings;
    // The port test with automatic port forwarding searches for a router: here,
    // where it finds none and goes on with STUN.
    NoGatewayDiscovery discovery;

    // The item of that name anywhere in the window: among the QML objects, and
    // among the items that views and repeaters made (and the popups' overlay).
    QQuickItem* maybe(const QString& name) const
    {
        if (auto* found = view->rootObject()->findChild<QQuickItem*>(name))
            return found;
        // Breadth first from the window's content item: each item is taken from the front and its
        // children join at the back, so where a name occurs twice the one nearest the top wins.
        QList<QQuickItem*> pending{view->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* next = pending.takeFirst();
            if (next->objectName() == name)
                return next;
            pending.append(next->childItems());
        }
        return nullptr;
    }

    // For items that must exist by now: the warning names the one that is missing. While an item
    // may still be on its way, poll maybe() instead, which returns null without logging on each
    // try.
    QQuickItem* item(const QString& name) const
    {
        auto* found = maybe(name);
        if (!found)
            qWarning("SettingsPageTest: no item named %s", qPrintable(name));
        return found;
    }

    QPoint centreOf(QQuickItem* target) const { return WindowDriver::centreOf(target); }

    // Returns the outcome instead of checking it here, because a failed QVERIFY returns only from
    // the function it stands in. Callers wrap the call in QVERIFY so that their own function
    // stops.
    [[nodiscard]] bool click(QQuickItem* target) const { return WindowDriver::click(view.get(), target); }

    void type(const QString& text) const { WindowDriver::type(view.get(), text); }

    bool screenshot(const QString& name) const { return WindowDriver::screenshot(view.get(), shots, name); }

    int signUp(const QString& name, const QString& email, const QString& password)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(serviceUrl + QStringLiteral("/auth/signup")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QJsonObject body{{"name", name}, {"email", email}, {"password", password}};
        QNetworkReply* reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The spy waits for a new signal, so a reply that had already finished would cost the full
        // 30 seconds.
        if (!reply->isFinished())
            finished.wait(30000);
        // Without an answer the attribute is an invalid variant and the status becomes 0, which
        // signIn() rejects.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        return status;
    }

    // Fills a field until it holds the text: a busy start-up can take keys away.
    void fill(const QString& field, const QString& text)
    {
        for (int attempt = 0; attempt < 3 && item(field)->property("text").toString() != text; ++attempt) {
            QVERIFY(click(item(field)));
            // Selects what the field already holds, so that the typed text replaces a partial
            // earlier attempt instead of adding to it.
            QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
            type(text);
        }
        QCOMPARE(item(field)->property("text").toString(), text);
    }

    // Makes an account over HTTP, then signs in through the page. The checks here and in fill()
    // end only their own function, so the caller has to look at currentTestFailed() afterwards.
    void signIn()
    {
        // The service outlives the single test function, so the milliseconds in the address keep a
        // second sign-up from meeting the first account.
        const QString email = QStringLiteral("lin.%1@example.org").arg(QDateTime::currentMSecsSinceEpoch());
        const QString password = QStringLiteral("settings-and-takes");
        const int status = signUp(QStringLiteral("Lin Park"), email, password);
        // Integer division accepts the whole 2xx range: 201 / 100 is 2, while 409 gives 4 and a
        // missing answer 0.
        QVERIFY2(status / 100 == 2, qPrintable(QString::number(status)));
        fill(QStringLiteral("signinEmail"), email);
        fill(QStringLiteral("signinPassword"), password);
        QVERIFY(click(item(QStringLiteral("signinButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(controller->userManager()->user(), 30000);
        QTRY_COMPARE(item(QStringLiteral("pageStack"))->property("currentItem").value<QObject*>(),
            static_cast<QObject*>(item(QStringLiteral("homePage"))));
        // The page is current before its transition has ended; waiting here lets the next click
        // meet a page at rest.
        QTRY_VERIFY(!item(QStringLiteral("pageStack"))->property("busy").toBool());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A default QSettings finds its store by the organization and application names, so both
        // are set before a Controller is made.
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationVersion(Controller::version());
        QVERIFY(QDir().mkpath(shots));
        // The recording test counts on an empty folder: it expects its file in row 0 and the text
        // "1 file".
        QVERIFY(recordings.clear());

        serviceUrl = startLocalService(service);
        QVERIFY(!serviceUrl.isEmpty());
        // Before the first Controller: the service endpoints are fixed at first use.
        qputenv("TARVANE_SERVICE_URL", serviceUrl.toUtf8());
    }

    void init()
    {
        controller = std::make_unique<Controller>();
        discovery.install(*controller);
        view = std::make_unique<QQuickView>();
        // Watched before the window is set up on this engine, so that warnings raised while its
        // QML loads count too.
        QmlWarnings::instance()->watch(view->engine());
        controller->setView(view.get());
        setUpMainView(*view, *controller);
        // Tall enough for the whole general panel.
        view->resize(1200, 800);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_COMPARE(view->height(), 800);
        // Typed keys reach a text field only through the focus of an active window, so signIn()
        // has to wait for this.
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        signIn();
        QVERIFY(!QTest::currentTestFailed());
    }

    void cleanup()
    {
        // Signed out, so that the next window starts at the sign-in page.
        if (controller->userManager()->user()) {
            controller->userManager()->logout();
            QTRY_VERIFY_WITH_TIMEOUT(!controller->userManager()->user(), 30000);
        }
        view.reset();
        controller.reset();
        // Taken after the view and the Controller are gone, so that warnings raised during their
        // teardown fail the test as well.
        QCOMPARE(QmlWarnings::instance()->take(), QStringList());
    }

    void cleanupTestCase()
    {
        service.kill();
        service.waitForFinished(5000);
        // Leaves the folder empty even when a test failed before it deleted its recording.
        recordings.clear();
    }

    void everySettingsSectionAndThePortTest()
    {
        SettingsManager* settings = controller->settingsManager();
        // Set explicitly so that the first click on the switch further down turns forwarding off
        // and the second turns it on again.
        settings->setPortForwardAuto(true);
        QVERIFY(click(item(QStringLiteral("settingsButton"))));
        QTRY_VERIFY(item(QStringLiteral("settingsPage"))->isVisible());
        QCOMPARE(
            item(QStringLiteral("settingsHeading"))->property("text").toString(), QStringLiteral("General"));
        QVERIFY(screenshot(QStringLiteral("settings-01-general")));

        // Holding the volume slider previews the ringtone; letting go stops it.
        AudioPlayer* player = controller->kernel()->audioPlayer();
        QQuickItem* slider = item(QStringLiteral("volumeSlider"));
        const QPoint handle = centreOf(slider->property("handle").value<QQuickItem*>());
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, handle);
        QTRY_VERIFY(player->isPlaying(settings->ringtone()));
        // The button is still down, so this is a drag to the left, which must lower the volume.
        // The release happens at the same point and so does not move the handle again.
        QTest::mouseMove(view.get(), handle - QPoint(40, 0));
        QTRY_VERIFY(settings->notificationsVolume() < 0.79f);
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, handle - QPoint(40, 0));
        QTRY_VERIFY(!player->isPlaying(settings->ringtone()));

        for (const QString& section : {QStringLiteral("Audio"), QStringLiteral("Video")}) {
            QVERIFY(click(item(QStringLiteral("settingsEntry") + section)));
            QTRY_COMPARE(item(QStringLiteral("settingsHeading"))->property("text").toString(), section);
            // Audio gives settings-02-audio and Video settings-03-video, which keeps the
            // screenshots in the order of the steps.
            QVERIFY(screenshot(QStringLiteral("settings-0%1-%2")
                                   .arg(section == QLatin1String("Audio") ? 2 : 3)
                                   .arg(section.toLower())));
        }

        QVERIFY(click(item(QStringLiteral("settingsEntryNetwork"))));
        QTRY_COMPARE(
            item(QStringLiteral("settingsHeading"))->property("text").toString(), QStringLiteral("Network"));
        QQuickItem* test = item(QStringLiteral("testPortsButton"));
        QCOMPARE(test->property("text").toString(), QStringLiteral("Test"));
        QVERIFY(screenshot(QStringLiteral("settings-04-network")));
        // Counted just before the click, so that earlier searches do not matter: the port test
        // must add exactly one.
        const int searches = discovery.calls();
        QVERIFY(click(test));
        // Checked without a retry: the button has to be disabled as soon as the click is handled,
        // before a result can arrive.
        QVERIFY(!test->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(test->property("text").toString(), QStringLiteral("Succeed"), 60000);
        QCOMPARE(discovery.calls(), searches + 1);
        QVERIFY(screenshot(QStringLiteral("settings-05-port-test-succeeded")));
        QTRY_COMPARE_WITH_TIMEOUT(test->property("text").toString(), QStringLiteral("Test"), 10000);

        // Without automatic forwarding the three ports show.
        QVERIFY(click(item(QStringLiteral("portForwardAutoSwitch"))));
        QTRY_VERIFY(!settings->portForwardAuto());
        // Polled, because the row may take a moment to reach its full height.
        QTRY_COMPARE(item(QStringLiteral("portRow"))->height(), 80.0);
        QCOMPARE(item(QStringLiteral("field_portForwardAudio"))->property("text").toString(),
            settings->portForwardAudio());
        QVERIFY(screenshot(QStringLiteral("settings-06-network-ports")));
        QVERIFY(click(item(QStringLiteral("portForwardAutoSwitch"))));
        QTRY_VERIFY(settings->portForwardAuto());

        // Away to the contacts and back: the page starts at General again.
        QVERIFY(click(item(QStringLiteral("contactsButton"))));
        QTRY_VERIFY(!item(QStringLiteral("settingsPage"))->isVisible());
        QVERIFY(click(item(QStringLiteral("settingsButton"))));
        QTRY_VERIFY(item(QStringLiteral("settingsPage"))->isVisible());
        QCOMPARE(
            item(QStringLiteral("settingsHeading"))->property("text").toString(), QStringLiteral("General"));
    }

    // A recording in the folder (written as a session writes one) is listed,
    // drawn, heard when played, and gone once its deletion is confirmed.
    void aRecordingListedDrawnPlayedAndDeleted()
    {
        const QString path
            = recordings.writeTone(QStringLiteral("Session 12-17-2026 at 10-00-00.wav"), 3, 2, 600);
        QVERIFY(!path.isEmpty());
        QVERIFY(click(item(QStringLiteral("recordingsButton"))));
        QQuickItem* browser = item(QStringLiteral("fileBrowser"));
        QTRY_VERIFY(browser->isVisible());
        // The row appears only once the list has been filled, so its absence is normal for the
        // first tries.
        QTRY_VERIFY(maybe(QStringLiteral("recordingRow_0")));
        QQuickItem* row = item(QStringLiteral("recordingRow_0"));
        // Searching from the row confines the name to this row's own objects.
        QCOMPARE(row->findChild<QQuickItem*>(QStringLiteral("recordingName"))->property("text").toString(),
            QFileInfo(path).fileName());
        QCOMPARE(
            item(QStringLiteral("recordingsCount"))->property("text").toString(), QStringLiteral("1 file"));

        // The waveform: bars fill the upper lane of the band across its width.
        auto* audioFile = browser->property("audioFile").value<QObject*>();
        QTRY_VERIFY_WITH_TIMEOUT(audioFile->property("frames").toInt() > 0, 30000);
        QVERIFY(screenshot(QStringLiteral("recordings-01-waveform")));
        QQuickItem* band = item(QStringLiteral("previewBand"));
        // The grabbed image is in device pixels while item positions are in logical ones, hence
        // the factor ratio on both axes below.
        const QImage picture = view->grabWindow();
        const qreal ratio = view->devicePixelRatio();
        const QPointF topLeft = band->mapToScene(QPointF(0, 0));
        // An eighth of the way down lies halfway between the band's top edge and the middle of its
        // upper half, so only bars of some height cross this line. With the top at 100, a height
        // of 160 and a ratio of 2, y is (100 + 20) * 2 = 240.
        const int y = int((topLeft.y() + band->height() / 8) * ratio);
        int drawn = 0;
        // Ten logical pixels are left out at either end, so the band's edges are not counted as
        // bars.
        for (int x = int((topLeft.x() + 10) * ratio); x < int((topLeft.x() + band->width() - 10) * ratio);
             ++x) {
            if (qGray(picture.pixel(x, y)) < 200)
                ++drawn;
        }
        // At a ratio of 1 a band 1000 wide has 980 columns scanned, and more than 250 of them must
        // be dark. A few stray dark pixels are not enough.
        QVERIFY2(drawn > band->width() / 4, qPrintable(QString::number(drawn)));

        // Played: the tone comes out of the private sound server.
        MonitorRecorder listener;
        // Recording starts before the click, so the beginning of the tone is not lost.
        QVERIFY(listener.start());
        auto* player = browser->property("player").value<QObject*>();
        QVERIFY(click(row->findChild<QQuickItem*>(QStringLiteral("playButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(browser->property("playing").toBool(), 15000);
        QVERIFY(screenshot(QStringLiteral("recordings-02-playing")));
        // The playing flag alone does not prove progress; the position has to advance as well.
        QTRY_VERIFY_WITH_TIMEOUT(player->property("position").toInt() > 1500, 15000);
        // The monitor's recording lags the player on a busy machine: wait for it
        // to hold a second of the tone (the file plays three).
        QTRY_VERIFY_WITH_TIMEOUT(RecordedSound::of(listener.recorded()).length() > 48000, 15000);
        // The checks below use this final recording. The accepted period of 78 to 82 frames stands
        // for tones of about 615 down to 585 Hz, so the file played at double speed, with a period
        // of 40, would fail.
        const RecordedSound heard = RecordedSound::of(listener.stop());
        QVERIFY2(heard.peak > 4000, qPrintable(QString::number(heard.peak)));
        QVERIFY2(heard.length() > 48000, qPrintable(QString::number(heard.length())));
        // 48000 / 600 = 80 frames
        QVERIFY2(heard.typicalPeriod >= 78 && heard.typicalPeriod <= 82,
            qPrintable(QString::number(heard.typicalPeriod)));
        QVERIFY(click(row->findChild<QQuickItem*>(QStringLiteral("playButton"))));
        QTRY_VERIFY(!browser->property("playing").toBool());

        // Delete, confirmed.
        QVERIFY(click(row->findChild<QQuickItem*>(QStringLiteral("moreButton"))));
        // The menu's item may not exist until the menu opens, so both its existence and its
        // visibility are polled. The dialog's button is treated the same way.
        QTRY_VERIFY(maybe(QStringLiteral("deleteItem")) && maybe(QStringLiteral("deleteItem"))->isVisible());
        QVERIFY(screenshot(QStringLiteral("recordings-03-menu")));
        QVERIFY(click(item(QStringLiteral("deleteItem"))));
        QTRY_VERIFY(maybe(QStringLiteral("dialogYesButton"))
            && maybe(QStringLiteral("dialogYesButton"))->isVisible());
        QVERIFY(screenshot(QStringLiteral("recordings-04-confirm-delete")));
        // Choosing Delete must not remove the file yet; only the confirmation may.
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(click(item(QStringLiteral("dialogYesButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path), 10000);
        QTRY_COMPARE(item(QStringLiteral("recordingsCount"))->property("text").toString(),
            QStringLiteral("No recordings available"));
        // The view may destroy the row or keep it hidden, and either counts as gone.
        QVERIFY(!maybe(QStringLiteral("recordingRow_0"))
            || !maybe(QStringLiteral("recordingRow_0"))->isVisible());
        QVERIFY(screenshot(QStringLiteral("recordings-05-empty")));
    }
};

// Supplies main() with an application object and runs the private slots in the order they are
// declared. The moc output is included below because a class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_MAIN(SettingsPageTest)
#include "SettingsPageTest.moc"
