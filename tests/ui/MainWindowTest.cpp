#include "app/Controller.h"
#include "app/Startup.h"
#include "service/NetworkManager.h"
#include "service/User.h"
#include "service/UserManager.h"
#include "session/SessionManager.h"
#include "support/HeadlessProcess.h"
#include "support/QmlWarnings.h"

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
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    void type(const QString& text) const
    {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }

    bool screenshot(const QString& name) const
    {
        // Two frames after the last change, so what is grabbed is what a person sees.
        for (int i = 0; i < 2; ++i) {
            QSignalSpy swapped(view.get(), &QQuickWindow::frameSwapped);
            view->update();
            if (!swapped.wait(5000))
                return false;
        }
        return view->grabWindow().save(shots + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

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

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationVersion(Controller::version());
        QVERIFY(QDir().mkpath(shots));

        service.setProgram(QStringLiteral(TARVANE_BINARY_DIR "/tests/tarvane-localservice"));
        service.setArguments({QStringLiteral("--port"), QStringLiteral("0")});
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start();
        QVERIFY(service.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine(), 30000);
        serviceUrl = QString::fromUtf8(service.readLine()).trimmed();
        QVERIFY(serviceUrl.startsWith(QLatin1String("http://127.0.0.1:")));
        // Before the first Controller: the service endpoints are fixed at first use.
        qputenv("TARVANE_SERVICE_URL", serviceUrl.toUtf8());
    }

    void init()
    {
        controller = std::make_unique<Controller>();
        view = std::make_unique<QQuickView>();
        QmlWarnings::instance()->watch(view->engine());
        controller->setView(view.get());
        view->resize(1200, 780);
        setUpMainView(*view, *controller);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QCOMPARE(pageOnTop(), item("loginPage"));
    }

    void cleanup()
    {
        view.reset();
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

        Q_EMIT controller->networkManager()->networkAccessChanged(false);
        QTRY_VERIFY(item("offlineOverlay")->isVisible());
        QVERIFY(screenshot(QStringLiteral("12-offline")));
        click(item("switchButton"));
        QCOMPARE(item("loginPage")->property("state").toString(), QStringLiteral("recover"));
        Q_EMIT controller->networkManager()->networkAccessChanged(true);
        QVERIFY(!item("offlineOverlay")->isVisible());
    }

    // The home page beside a second user, a tarvane-headless peer: the
    // window's user invites the peer by e-mail and reads the service's answer.
    void inviteAPeerByEmail()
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

        // Sign in as a person would.
        // Typed again should a busy start-up have taken keys away from a field.
        for (int attempt = 0; attempt < 3 && item("signinEmail")->property("text").toString() != email;
             ++attempt) {
            click(item("signinEmail"));
            QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
            type(email);
        }
        QCOMPARE(item("signinEmail")->property("text").toString(), email);
        for (int attempt = 0; attempt < 3 && item("signinPassword")->property("text").toString() != password;
             ++attempt) {
            click(item("signinPassword"));
            QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
            type(password);
        }
        QCOMPARE(item("signinPassword")->property("text").toString(), password);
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

        // Invite the peer by e-mail.
        click(item("addContactButton"));
        QTRY_VERIFY(maybe("dialogInputField") && maybe("dialogInputField")->isVisible());
        type(peerEmail);
        QVERIFY(screenshot(QStringLiteral("14-invite-friend")));
        QTest::keyClick(view.get(), Qt::Key_Return);
        // The request's answer is a message: close it.
        QTRY_VERIFY_WITH_TIMEOUT(
            maybe("dialogMessageText") && maybe("dialogMessageText")->isVisible(), 30000);
        QVERIFY(screenshot(QStringLiteral("14-invite-friend-sent")));
        click(maybe("dialogOkButton"));
        QTRY_VERIFY(!maybe("dialogMessageText") || !maybe("dialogMessageText")->isVisible());
        QVERIFY(screenshot(QStringLiteral("15-home-after-invite")));
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
