#include "app/Controller.h"
#include "app/Startup.h"
#include "recording/RecordingManager.h"
#include "service/NetworkManager.h"
#include "service/User.h"
#include "service/UserManager.h"
#include "session/SessionManager.h"
#include "session/SocketManager.h"
#include "support/FakeInternetGateway.h"
#include "support/FakeStunServer.h"
#include "support/HeadlessProcess.h"
#include "support/MainWindow.h"
#include "support/QmlWarnings.h"
#include "support/WindowDriver.h"
#include "support/fakeservice/FakeAccounts.h"
#include "support/fakeservice/FakeClientInfo.h"
#include "support/fakeservice/FakeContacts.h"
#include "support/fakeservice/FakeEventChannel.h"
#include "support/fakeservice/FakeResponse.h"
#include "support/fakeservice/FakeService.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

// Failures that end what the user started reach the real window as a message:
// a session whose connection cannot be set up (the STUN server answers with an
// error), for the owner and for an invitee who accepted; a contact invitation
// and a profile change the service refuses; a recording that stopped. Each
// message is saved as a screenshot under <build>/screenshots.
class FailureMessagesTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;
    FakeStunServer stun;
    QString shots = QStringLiteral(TARVANE_BINARY_DIR "/screenshots");
    std::unique_ptr<Controller> controller;
    std::unique_ptr<QQuickView> view;
    int accounts = 0;

    // The item of that name, or null: dialogs are found among the root's
    // children, list rows among its items.
    QQuickItem* maybe(const QString& name) const
    {
        if (auto* found = view->rootObject()->findChild<QQuickItem*>(name))
            return found;
        return WindowDriver::descendant(view->rootObject(), name);
    }

    void click(QQuickItem* target) const
    {
        if (!WindowDriver::click(view.get(), target))
            QFAIL("nothing to click");
    }

    bool screenshot(const QString& name) const { return WindowDriver::screenshot(view.get(), shots, name); }

    // The text of the message dialog on screen, or an empty one.
    QString shownMessage() const
    {
        const QList<QQuickItem*> texts
            = view->rootObject()->findChildren<QQuickItem*>(QStringLiteral("dialogMessageText"));
        for (QQuickItem* text : texts) {
            if (text->isVisible() && text->window() == view.get())
                return text->property("text").toString();
        }
        return QString();
    }

    QString shownTitle() const
    {
        const QList<QObject*> dialogs = view->rootObject()->findChildren<QObject*>();
        for (QObject* dialog : dialogs) {
            if (dialog->inherits("QQuickDialog") && dialog->property("opened").toBool())
                return dialog->property("title").toString();
        }
        return QString();
    }

    // Closes the message as a person does, with its button.
    void closeMessage()
    {
        const QList<QQuickItem*> buttons
            = view->rootObject()->findChildren<QQuickItem*>(QStringLiteral("dialogOkButton"));
        for (QQuickItem* button : buttons) {
            if (button->isVisible()) {
                click(button);
                break;
            }
        }
        QTRY_COMPARE(shownMessage(), QString());
    }

    // A fresh account on the service, signed in through the window's user manager.
    struct Account
    {
        QString id;
        QString email;
    };
    Account makeAccount(const QString& name)
    {
        ++accounts;
        const QString email
            = QStringLiteral("user%1.%2@example.org").arg(accounts).arg(QDateTime::currentMSecsSinceEpoch());
        return {service.accounts().addAccount(name, email, QStringLiteral("secret")), email};
    }

    void signIn(const Account& account)
    {
        controller->userManager()->signin(account.email, QStringLiteral("secret"));
        QTRY_VERIFY_WITH_TIMEOUT(controller->userManager()->user(), 30000);
        QQuickItem* stack = maybe(QStringLiteral("pageStack"));
        QTRY_COMPARE(stack->property("currentItem").value<QQuickItem*>(), maybe(QStringLiteral("homePage")));
        QTRY_VERIFY(!stack->property("busy").toBool());
        // A session started before the STUN server is known fails without
        // asking it: the failures these tests show come from its answers.
        QTRY_VERIFY_WITH_TIMEOUT(controller->networkManager()->stunPort() != 0, 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationVersion(Controller::version());
        QVERIFY(QDir().mkpath(shots));
        QVERIFY(service.listen());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
        // Before the first Controller: the service endpoints are fixed at first use.
        qputenv("TARVANE_SERVICE_URL", service.url().toUtf8());
    }

    void init()
    {
        stun.setBehaviour(FakeStunServer::Reflect);
        service.http().clearOverrides();
        controller = std::make_unique<Controller>();
        // No gateway answers: the ports are learnt from the STUN server.
        controller->sessionManager()->socketManager()->setUpnpDiscover(&FakeInternetGateway::noGateway);
        view = showMainWindow(*controller);
        QVERIFY(view);
    }

    void cleanup()
    {
        if (controller->userManager()->user())
            controller->userManager()->logout();
        tearDownMainView(*view);
        view.reset();
        controller.reset();
        QCOMPARE(QmlWarnings::instance()->take(), QStringList());
        // The service lets go of every channel it served, the peer's too.
        QTRY_COMPARE_WITH_TIMEOUT(service.events().openConnections(), 0, 30000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The owner starts a session from the queue; no connection can be set up
    // for it: the window goes home and says why.
    void ownerSeesTheSessionFail()
    {
        const Account ann = makeAccount(QStringLiteral("Ann Lee"));
        const Account bob = makeAccount(QStringLiteral("Bob Ray"));
        service.contacts().addContact(ann.id, bob.id);
        signIn(ann);
        stun.setBehaviour(FakeStunServer::BindingError);

        QQuickItem* row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = maybe(QStringLiteral("contactRow0"))) && row->isVisible(), 30000);
        click(row);
        QQuickItem* start = maybe(QStringLiteral("audioSessionButton"));
        QTRY_VERIFY(start->isVisible() && start->isEnabled());
        click(start);

        QTRY_COMPARE_WITH_TIMEOUT(shownMessage(),
            QStringLiteral("The session could not be started: no connection for its audio could be set up."),
            60000);
        QCOMPARE(shownTitle(), QStringLiteral("Session Failed"));
        QVERIFY(!stun.requests().isEmpty());
        QVERIFY(!controller->sessionManager()->activeSession());
        QQuickItem* stack = maybe(QStringLiteral("pageStack"));
        QTRY_COMPARE(stack->property("currentItem").value<QQuickItem*>(), maybe(QStringLiteral("homePage")));
        QVERIFY(screenshot(QStringLiteral("failure-session-owner")));
        closeMessage();
    }

    // A peer invites the window's user, who accepts; the window's own
    // connection cannot be set up: the window says so instead of nothing.
    void inviteeSeesTheSessionFail()
    {
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        const Account ann = makeAccount(QStringLiteral("Ann Lee"));
        const Account bob = makeAccount(QStringLiteral("Bob Ray"));
        service.contacts().addContact(ann.id, bob.id);
        signIn(ann);
        HeadlessProcess peer(profiles.filePath(QStringLiteral("bob")), service.url());
        peer.command(QStringLiteral("signin %1 secret").arg(bob.email));
        QTRY_VERIFY_WITH_TIMEOUT(peer.has(QStringLiteral("online")), 60000);
        peer.command(QStringLiteral("queue %1").arg(ann.id));
        peer.command(QStringLiteral("create Jam"));

        // The peer's own connection is set up by now: the invitation came.
        QObject* invitation = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((invitation = view->rootObject()->property("dialog").value<QObject*>())
                && invitation->property("opened").toBool(),
            60000);
        stun.setBehaviour(FakeStunServer::BindingError);
        click(WindowDriver::descendant(
            invitation->property("footer").value<QQuickItem*>(), QStringLiteral("acceptAudioButton")));

        QTRY_COMPARE_WITH_TIMEOUT(shownMessage(),
            QStringLiteral("The session could not be joined: no connection for its audio could be set up."),
            60000);
        QCOMPARE(shownTitle(), QStringLiteral("Session Failed"));
        QVERIFY(!controller->sessionManager()->activeSession());
        QVERIFY(screenshot(QStringLiteral("failure-session-invitee")));
        closeMessage();
    }

    void contactInvitationRefusedByTheService()
    {
        signIn(makeAccount(QStringLiteral("Ann Lee")));
        service.http().setResponse("POST", QStringLiteral("/me/invites"), FakeResponse::error(500));

        click(maybe(QStringLiteral("addContactButton")));
        QQuickItem* field = nullptr;
        QTRY_VERIFY((field = maybe(QStringLiteral("dialogInputField"))) && field->isVisible());
        QQuickItem* input = field->property("input").value<QQuickItem*>();
        click(input ? input : field);
        QTRY_VERIFY((input ? input : field)->hasActiveFocus());
        WindowDriver::type(view.get(), QStringLiteral("bob@example.org"));
        QTest::keyClick(view.get(), Qt::Key_Return);

        QTRY_COMPARE_WITH_TIMEOUT(shownMessage(),
            QStringLiteral("Your invitation could not be sent: the service answered with status 500."),
            30000);
        QCOMPARE(shownTitle(), QStringLiteral("Invite a friend"));
        QVERIFY(screenshot(QStringLiteral("failure-contact-invitation")));
        closeMessage();
    }

    void profileChangeRefusedByTheService()
    {
        signIn(makeAccount(QStringLiteral("Ann Lee")));
        service.http().setResponse("PATCH", QStringLiteral("/me/"), FakeResponse::error(500));
        service.http().clearRequests();

        click(maybe(QStringLiteral("profileButton")));
        QTRY_VERIFY(maybe(QStringLiteral("profilePage"))->isVisible());
        auto* name = maybe(QStringLiteral("nameField"))->property("field").value<QQuickItem*>();
        click(name);
        QTRY_VERIFY(name->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        WindowDriver::type(view.get(), QStringLiteral("Ann King"));
        QTest::keyClick(view.get(), Qt::Key_Return);

        QTRY_COMPARE_WITH_TIMEOUT(shownMessage(),
            QStringLiteral("Your profile change could not be saved: the service answered with status 500."),
            30000);
        QCOMPARE(shownTitle(), QStringLiteral("Profile"));
        QCOMPARE(controller->userManager()->user()->name(), QStringLiteral("Ann Lee"));
        QVERIFY(screenshot(QStringLiteral("failure-profile-change")));
        closeMessage();
        // The message took the focus from the field: that sent nothing again.
        QCOMPARE(service.http().requests("PATCH", "/me/").size(), 1);
    }

    // Whatever the recorder reports is shown as it stands.
    void recordingFailureIsShown()
    {
        signIn(makeAccount(QStringLiteral("Ann Lee")));
        const QString text = QStringLiteral("The recording stopped: No space left on device");
        Q_EMIT controller->recordingManager()->recordingFailed(text);
        QTRY_COMPARE(shownMessage(), text);
        QCOMPARE(shownTitle(), QStringLiteral("Recording Failed"));
        QVERIFY(screenshot(QStringLiteral("failure-recording")));
        closeMessage();
    }
};

QTEST_MAIN(FailureMessagesTest)
#include "FailureMessagesTest.moc"
