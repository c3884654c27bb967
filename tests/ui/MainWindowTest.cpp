#include "support/MainWindow.h"

#include "app/Controller.h"
#include "app/SettingsManager.h"
#include "audio/AudioKernel.h"
#include "audio/AudioPlayer.h"
#include "service/NetworkManager.h"
#include "service/User.h"
#include "service/UserManager.h"
#include "session/SessionManager.h"
#include "support/HeadlessProcess.h"
#include "support/LocalServiceProcess.h"
#include "support/MonitorRecorder.h"
#include "support/NoGatewayDiscovery.h"
#include "support/QmlWarnings.h"
#include "support/WindowDriver.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Drives the real window as a person would: the client (started the way the
// program starts it) against tarvane-localservice, with synthesized mouse and
// key events only. Every step saves a screenshot under <build>/screenshots.
class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    QProcess service;
    QString serviceUrl;
    QString shots = QStringLiteral(TARVANE_BINARY_DIR "/screenshots");
    std::unique_ptr<Controller> controller;
    std::unique_ptr<QQuickView> view;
    // The client's own findings on network access, from its start on.
    std::unique_ptr<QSignalSpy> networkAccess;
    // Automatic port forwarding is on in a fresh settings store: its search
    // for a router stays here.
    NoGatewayDiscovery discovery;

    QQuickItem* item(const char* name) const
    {
        auto* found = view->rootObject()->findChild<QQuickItem*>(QLatin1String(name));
        if (!found)
            qWarning("MainWindowTest: no item named %s", name);
        return found;
    }

    // The item of that name, or null without a warning: for waiting on it.
    QQuickItem* maybe(const char* name) const
    {
        return view->rootObject()->findChild<QQuickItem*>(QLatin1String(name));
    }

    QObject* pageOnTop() const { return item("pageStack")->property("currentItem").value<QObject*>(); }

    bool stackSettled() const { return !item("pageStack")->property("busy").toBool(); }

    void click(QQuickItem* target) const
    {
        if (!WindowDriver::click(view.get(), target))
            QFAIL("nothing to click");
    }

    void type(const QString& text) const { WindowDriver::type(view.get(), text); }

    bool screenshot(const QString& name) const { return WindowDriver::screenshot(view.get(), shots, name); }

    // One call to the service as another client would make it; the status in *status.
    QJsonObject call(const QByteArray& verb, const QString& path, const QJsonObject& body,
        const QString& token, int* status)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(serviceUrl + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QNetworkReply* reply = verb == "GET"
            ? network.get(request)
            : network.sendCustomRequest(request, verb, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(30000);
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
        delete reply;
        return object;
    }

    QString nameOnTheService(const QString& email, const QString& password)
    {
        int status = 0;
        const QJsonObject signedIn = call("POST", QStringLiteral("/auth/signin"),
            {{"email", email}, {"password", password}, {"os", "win"}}, QString(), &status);
        if (status != 200)
            return QStringLiteral("(sign-in failed: %1)").arg(status);
        return call("GET", QStringLiteral("/me"), {}, signedIn.value("access").toString(), &status)
            .value("name")
            .toString();
    }

    static QQuickItem* descendant(QQuickItem* root, const QString& name)
    {
        return WindowDriver::descendant(root, name);
    }

    // The rows of a list whose objectName starts with prefix.
    QList<QQuickItem*> rows(const char* list, const QString& prefix) const
    {
        QList<QQuickItem*> found;
        QQuickItem* listView = item(list);
        QQuickItem* content = listView ? listView->property("contentItem").value<QQuickItem*>() : nullptr;
        if (!content)
            return found;
        for (QQuickItem* child : content->childItems()) {
            if (child->objectName().startsWith(prefix) && child->isVisible())
                found.append(child);
        }
        return found;
    }

    // The contact row showing that name, or null.
    QQuickItem* contactRow(const QString& name) const
    {
        for (QQuickItem* row : rows("contactsList", QStringLiteral("contactRow"))) {
            if (row->property("contactName").toString() == name)
                return row;
        }
        return nullptr;
    }

    static QString titleOf(QQuickItem* notification)
    {
        QQuickItem* title = descendant(notification, QStringLiteral("notificationTitle"));
        return title ? title->property("text").toString() : QString();
    }

    // The notification row whose title holds that text, or null.
    QQuickItem* notificationRow(const QString& text) const
    {
        for (QQuickItem* row : rows("notificationsList", QStringLiteral("notificationRow"))) {
            if (titleOf(row).contains(text))
                return row;
        }
        return nullptr;
    }

    // The first line the peer printed that starts with prefix, or an empty one.
    static QString lineStarting(const HeadlessProcess& peer, const QString& prefix)
    {
        for (const QString& line : peer.output) {
            if (line.startsWith(prefix))
                return line;
        }
        return QString();
    }

    static bool said(const HeadlessProcess& peer, const QString& prefix)
    {
        return !lineStarting(peer, prefix).isEmpty();
    }

    // Clicks into field and types text there; again, should a busy moment have
    // taken keys away from it. Whether the field holds the text.
    bool typeInto(QQuickItem* field, const QString& text) const
    {
        if (!field)
            return false;
        QQuickItem* input = field->property("input").value<QQuickItem*>();
        if (!input)
            input = field;
        for (int attempt = 0; attempt < 3 && field->property("text").toString() != text; ++attempt) {
            click(input);
            if (!QTest::qWaitFor([input] { return input->hasActiveFocus(); }, 5000))
                continue;
            QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
            type(text);
        }
        return field->property("text").toString() == text;
    }

    // Signs in on the sign-in page as a person would, and waits for the home page.
    void signIn(const QString& email, const QString& password)
    {
        QVERIFY(typeInto(item("signinEmail"), email));
        QVERIFY(typeInto(item("signinPassword"), password));
        QVERIFY(screenshot(QStringLiteral("13-signin-grace")));
        QSignalSpy signinError(controller->userManager(), &UserManager::error);
        click(item("signinButton"));
        if (!QTest::qWaitFor([this] { return controller->userManager()->user() != nullptr; }, 30000)) {
            screenshot(QStringLiteral("13-signin-failed"));
            QFAIL(qPrintable(signinError.isEmpty() ? QStringLiteral("no answer")
                                                   : signinError.first().first().toString()));
        }
        QTRY_COMPARE(pageOnTop(), item("homePage"));
        QTRY_VERIFY(stackSettled());
    }

    // The peer invites the window's user into a session called title. The
    // invitation dialog opens, and its ringtone reaches the sound server's sink
    // until the button of that name answers it; half a second later the sink is
    // silent.
    void ringAndAnswer(HeadlessProcess& peer, const QString& userId, const QString& title, const char* button,
        const QString& shot)
    {
        constexpr int rate = 48000;
        // A ringtone at the notifications volume peaks far above heard; what
        // the sink plays once it has stopped is nothing at all.
        constexpr int heard = 4000;
        MonitorRecorder monitor;
        QVERIFY2(monitor.start(), "the sink's monitor cannot be recorded");
        const auto frames = [&monitor] { return int(monitor.recorded().size() / 4); };
        // The loudest left sample of the frames from first on, up to last if given.
        const auto peak = [&monitor](int first, int last = -1) {
            const QByteArray bytes = monitor.recorded();
            return RecordedSound::of(bytes.mid(4 * first, last < 0 ? -1 : 4 * (last - first))).peak;
        };
        AudioPlayer* player = controller->kernel()->audioPlayer();
        const QString ringtone = controller->settingsManager()->ringtone();
        peer.command(QStringLiteral("queue %1").arg(userId));
        peer.command(QStringLiteral("create %1").arg(title));

        QObject* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = view->rootObject()->property("dialog").value<QObject*>())
                && dialog->property("opened").toBool(),
            30000);
        QCOMPARE(dialog->property("callerName").toString(), QStringLiteral("Alan"));
        QCOMPARE(dialog->property("sessionName").toString(), title);
        QVERIFY(player->isPlaying(ringtone));
        const int opened = frames();
        QTRY_VERIFY_WITH_TIMEOUT(peak(opened) > heard, 15000);
        QVERIFY(screenshot(shot));

        QQuickItem* answer
            = descendant(dialog->property("footer").value<QQuickItem*>(), QLatin1String(button));
        QVERIFY(answer);
        const QPointer<QObject> held(dialog);
        click(answer);
        QTRY_VERIFY(!held);
        QVERIFY(!player->isPlaying(ringtone));
        // What the server still held plays out (on a busy machine PulseAudio
        // can hold seconds of it, and the recording lags the window too), and
        // nothing follows: the sink falls silent for two seconds, longer than
        // the ringtone, which a ringtone still looping never is, and stays so.
        const int answered = frames();
        QTRY_VERIFY_WITH_TIMEOUT(frames() > answered + rate * 2 && peak(frames() - rate * 2) == 0, 30000);
        const int quiet = frames();
        QTRY_VERIFY_WITH_TIMEOUT(frames() > quiet + rate * 2, 30000);
        const int after = peak(quiet);
        QVERIFY2(after == 0, qPrintable(QStringLiteral("ringing again at %1").arg(after)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationVersion(Controller::version());
        QVERIFY(QDir().mkpath(shots));

        serviceUrl = startLocalService(service);
        QVERIFY(!serviceUrl.isEmpty());
        // Before the first Controller: the service endpoints are fixed at first use.
        qputenv("TARVANE_SERVICE_URL", serviceUrl.toUtf8());
    }

    void init()
    {
        controller = std::make_unique<Controller>();
        discovery.install(*controller);
        networkAccess = std::make_unique<QSignalSpy>(
            controller->networkManager(), &NetworkManager::networkAccessChanged);
        view = showMainWindow(*controller);
        QVERIFY(view);
        QCOMPARE(pageOnTop(), item("loginPage"));
    }

    void cleanup()
    {
        view.reset();
        networkAccess.reset();
        controller.reset();
        QCOMPARE(QmlWarnings::instance()->take(), QStringList());
    }

    void cleanupTestCase()
    {
        service.kill();
        service.waitForFinished(5000);
    }

    void signUpSignInEditTheNameAndSignOut()
    {
        const QString email = QStringLiteral("ada.%1@example.org").arg(QDateTime::currentMSecsSinceEpoch());
        const QString password = QStringLiteral("analytical-engine");
        QVERIFY(screenshot(QStringLiteral("01-signin")));

        // Sign up.
        click(item("switchButton"));
        QTRY_VERIFY(item("signupForm")->isVisible());
        click(item("signupName"));
        type(QStringLiteral("Ada Lovelace"));
        click(item("signupEmail"));
        type(email);
        click(item("signupPassword"));
        type(password);
        QVERIFY(screenshot(QStringLiteral("02-signup")));
        QSignalSpy info(controller->userManager(), &UserManager::info);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QVERIFY(info.wait(60000));
        QCOMPARE(item("signupMessage")->property("text").toString(), QStringLiteral("Check your email"));
        QVERIFY(screenshot(QStringLiteral("03-signup-sent")));
        QCOMPARE(nameOnTheService(email, password), QStringLiteral("Ada Lovelace"));

        // A wrong password first, then the right one.
        click(item("switchButton"));
        QTRY_VERIFY(item("signinForm")->isVisible());
        click(item("signinEmail"));
        type(email);
        click(item("signinPassword"));
        type(QStringLiteral("wrong"));
        QSignalSpy error(controller->userManager(), &UserManager::error);
        click(item("signinButton"));
        QVERIFY(error.wait(60000));
        QCOMPARE(item("signinError")->property("text").toString(), QStringLiteral("Invalid credentials"));
        QVERIFY(!item("forgotPassword")->isVisible());
        QVERIFY(screenshot(QStringLiteral("04-signin-error")));
        click(item("signinPassword"));
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        type(password);
        click(item("signinButton"));
        QTRY_VERIFY_WITH_TIMEOUT(controller->userManager()->user(), 30000);
        QTRY_COMPARE(pageOnTop(), item("homePage"));
        QTRY_VERIFY(stackSettled());
        QVERIFY(item("signOutButton")->isVisible());
        QVERIFY(screenshot(QStringLiteral("05-home")));

        // Edit the name on the profile page.
        click(item("profileButton"));
        QTRY_VERIFY(item("profilePage")->isVisible());
        QVERIFY(screenshot(QStringLiteral("06-profile")));
        auto* nameField = item("nameField")->property("field").value<QQuickItem*>();
        QVERIFY(nameField);
        QCOMPARE(nameField->property("text").toString(), QStringLiteral("Ada Lovelace"));
        click(nameField);
        QTRY_VERIFY(nameField->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        type(QStringLiteral("Ada King"));
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(nameOnTheService(email, password), QStringLiteral("Ada King"), 30000);
        QVERIFY(screenshot(QStringLiteral("07-profile-edited")));

        // Sign out: the window goes back to the sign-in page and the service
        // no longer accepts the client's token.
        const QString token = controller->userManager()->user()->token();
        int status = 0;
        call("GET", QStringLiteral("/me"), {}, token, &status);
        QCOMPARE(status, 200);
        click(item("signOutButton"));
        QTRY_COMPARE(pageOnTop(), item("loginPage"));
        QTRY_VERIFY(stackSettled());
        QCOMPARE(controller->userManager()->user(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(
            (call("GET", QStringLiteral("/me"), {}, token, &status), status == 401), 30000);
        QVERIFY(!item("signOutButton")->isVisible());
    }

    // The other states of the shell, for the screenshots and the eye.
    void dialogOverlayLogAndRecovery()
    {
        click(item("forgotPassword"));
        QTRY_VERIFY(item("recoverForm")->isVisible());
        click(item("recoverEmail"));
        type(QStringLiteral("nobody@example.org"));
        QSignalSpy error(controller->userManager(), &UserManager::error);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QVERIFY(error.wait(60000));
        QCOMPARE(
            item("recoverMessage")->property("text").toString(), QStringLiteral("Failed to process request"));
        QVERIFY(screenshot(QStringLiteral("08-recover")));

        Q_EMIT controller->sessionManager()->invitationRejected(
            QStringLiteral("<b>Bob</b> is busy right now."));
        QObject* dialog = view->rootObject()->property("dialog").value<QObject*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(screenshot(QStringLiteral("09-dialog")));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());

        Q_EMIT controller->sessionManager()->invitationReceived(QJsonObject{
            {"invited_by", QJsonObject{{"id", "7"}, {"name", "Grace Hopper"}}}, {"session_title", "Jam"}});
        QObject* invitation = view->rootObject()->property("dialog").value<QObject*>();
        QVERIFY(invitation && invitation != dialog);
        QTRY_VERIFY(invitation->property("opened").toBool());
        QVERIFY(screenshot(QStringLiteral("10-invitation")));
        Q_EMIT controller->sessionManager()->callRejected();
        QTRY_VERIFY(!view->rootObject()->property("dialog").value<QObject*>());

        QTest::keyClick(view.get(), Qt::Key_D, Qt::ControlModifier);
        QTRY_VERIFY(item("logPanel")->isVisible());
        QVERIFY(screenshot(QStringLiteral("11-log")));
        QTest::keyClick(view.get(), Qt::Key_D, Qt::ControlModifier);
        QTRY_VERIFY(!item("logPanel")->isVisible());

        // Once the client has found the service itself: its first finding,
        // coming late, would take the overlay away again.
        QTRY_VERIFY_WITH_TIMEOUT(networkAccess->contains(QVariantList{true}), 30000);
        Q_EMIT controller->networkManager()->networkAccessChanged(false);
        QTRY_VERIFY(item("offlineOverlay")->isVisible());
        QVERIFY(screenshot(QStringLiteral("12-offline")));
        click(item("switchButton"));
        QCOMPARE(item("loginPage")->property("state").toString(), QStringLiteral("recover"));
        Q_EMIT controller->networkManager()->networkAccessChanged(true);
        QVERIFY(!item("offlineOverlay")->isVisible());
    }

    // The home page beside a second user, a tarvane-headless peer on the same
    // service: the window's user invites the peer by e-mail, the peer accepts
    // and shows online in the contacts; a third user's contact request is
    // accepted from the notifications; then the peer invites the window's user
    // twice: the dialog rings in the sound server each time, one invitation is
    // rejected (the peer hears of it) and one accepted (both are in session).
    void contactsAndInvitationsWithAPeer()
    {
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
        const QString email = QStringLiteral("grace.%1@example.org").arg(stamp);
        const QString peerEmail = QStringLiteral("alan.%1@example.org").arg(stamp);
        const QString password = QStringLiteral("compiler");
        HeadlessProcess peer(profiles.filePath(QStringLiteral("peer")), serviceUrl);
        peer.command(QStringLiteral("signup Grace %1 %2").arg(email, password));
        peer.command(QStringLiteral("signup Alan %1 %2").arg(peerEmail, password));
        peer.command(QStringLiteral("signin %1 %2").arg(peerEmail, password));
        QTRY_VERIFY_WITH_TIMEOUT(peer.has(QStringLiteral("online")), 60000);

        signIn(email, password);
        if (QTest::currentTestFailed())
            return;
        const QString userId = controller->userManager()->user()->id();

        // Invite the peer by e-mail.
        click(item("addContactButton"));
        QTRY_VERIFY(maybe("dialogInputField") && maybe("dialogInputField")->isVisible());
        QVERIFY(typeInto(maybe("dialogInputField"), peerEmail));
        QVERIFY(screenshot(QStringLiteral("14-invite-friend")));
        QTest::keyClick(view.get(), Qt::Key_Return);
        // The request's answer is a message: close it.
        QTRY_VERIFY_WITH_TIMEOUT(
            maybe("dialogMessageText") && maybe("dialogMessageText")->isVisible(), 30000);
        QCOMPARE(maybe("dialogMessageText")->property("text").toString(),
            QStringLiteral("Your invitation was successfully sent."));
        QVERIFY(screenshot(QStringLiteral("14-invite-friend-sent")));
        click(maybe("dialogOkButton"));
        QTRY_VERIFY(!maybe("dialogMessageText") || !maybe("dialogMessageText")->isVisible());

        // The peer accepts: it shows in the contacts, online.
        peer.command(QStringLiteral("accept-contact"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.has(QStringLiteral("contact %1").arg(userId)), 60000);
        QQuickItem* alan = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((alan = contactRow(QStringLiteral("Alan"))), 30000);
        QQuickItem* badge = descendant(alan, QStringLiteral("statusBadge"));
        QVERIFY(badge);
        QTRY_COMPARE_WITH_TIMEOUT(badge->property("color").value<QColor>(), QColor("#00D2BE"), 30000);
        QVERIFY(badge->isVisible());

        // A third user, with markup in the name, asks the window's user to be a
        // contact; the request is accepted from the notifications pane.
        const QString kenName = QStringLiteral("Ken <b>Thompson</b>");
        const QString kenEmail = QStringLiteral("ken.%1@example.org").arg(stamp);
        int status = 0;
        call("POST", QStringLiteral("/auth/signup"),
            {{"name", kenName}, {"email", kenEmail}, {"password", password}}, QString(), &status);
        QCOMPARE(status, 201);
        const QString kenToken = call("POST", QStringLiteral("/auth/signin"),
            {{"email", kenEmail}, {"password", password}, {"os", "win"}}, QString(), &status)
                                     .value("access")
                                     .toString();
        QCOMPARE(status, 200);
        call("POST", QStringLiteral("/me/invites"), {{"email", email}}, kenToken, &status);
        QCOMPARE(status, 201);
        click(descendant(item("navigation"), QStringLiteral("notificationsButton")));
        QTRY_VERIFY(item("notificationsPane")->isVisible());
        QQuickItem* request = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (request = notificationRow(QStringLiteral("Received contact request"))), 30000);
        QQuickItem* accepted = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((accepted = notificationRow(QStringLiteral("accepted by"))), 30000);
        // The names read as they were written, markup and all.
        QVERIFY(titleOf(request).contains(QStringLiteral("&lt;b&gt;Thompson&lt;/b&gt;")));
        QCOMPARE(titleOf(accepted), QStringLiteral("Contact request accepted by <b>Alan</b>"));
        QVERIFY(screenshot(QStringLiteral("16-notifications")));
        click(descendant(request, QStringLiteral("acceptRequestButton")));
        click(descendant(item("navigation"), QStringLiteral("contactsButton")));
        QTRY_VERIFY(item("contactsPane")->isVisible());
        QQuickItem* ken = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((ken = contactRow(kenName)), 30000);
        QVERIFY(descendant(ken, QStringLiteral("statusBadge"))->property("color").value<QColor>()
            != QColor("#00D2BE"));
        QVERIFY(screenshot(QStringLiteral("17-home-contacts")));

        // The first invitation is rejected from the window: the peer hears of it
        // and its session ends, since nobody else was invited.
        ringAndAnswer(peer, userId, QStringLiteral("Rehearsal"), "rejectButton",
            QStringLiteral("18-invitation-ringing"));
        if (QTest::currentTestFailed())
            return;
        const QString rejected = QStringLiteral("event session_invitation_rejected ");
        QTRY_VERIFY_WITH_TIMEOUT(said(peer, rejected), 30000);
        const QJsonObject rejection
            = QJsonDocument::fromJson(lineStarting(peer, rejected).mid(rejected.size()).toUtf8()).object();
        QCOMPARE(rejection.value("user_id").toVariant().toString(), userId);
        QCOMPARE(rejection.value("reason").toString(), QStringLiteral("user_rejected"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.output.lastIndexOf(QStringLiteral("active false"))
                > peer.output.lastIndexOf(QStringLiteral("active true")),
            30000);
        QCOMPARE(pageOnTop(), item("homePage"));

        // The second is accepted with audio: the window shows the session page
        // and the peer sees the window's user join.
        ringAndAnswer(
            peer, userId, QStringLiteral("Jam"), "acceptAudioButton", QStringLiteral("19-invitation-again"));
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(pageOnTop(), item("sessionPage"), 30000);
        QTRY_VERIFY(stackSettled());
        QTRY_VERIFY_WITH_TIMEOUT(said(peer, QStringLiteral("joined %1 ").arg(userId)), 60000);
        QVERIFY(controller->sessionManager()->activeSession());
        // Its endpoints were found without the real search for a router.
        QVERIFY(discovery.calls() > 0);
        QVERIFY(screenshot(QStringLiteral("20-session")));

        // Leaving brings the window home; the peer sees the window's user go.
        click(item("leaveButton"));
        QTRY_COMPARE_WITH_TIMEOUT(pageOnTop(), item("homePage"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(peer.has(QStringLiteral("left %1").arg(userId)), 30000);
        peer.command(QStringLiteral("quit"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.process.state(), QProcess::NotRunning, 30000);
        QCOMPARE(peer.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(peer.process.exitCode(), 0);
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
