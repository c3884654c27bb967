#include "support/fakeservice/FakeAccounts.h"
#include "support/fakeservice/FakeContacts.h"
#include "support/fakeservice/FakeService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <xcb/xcb.h>

namespace {
// The virtual display of the test, as a window manager would see it.
class Display
{
public:
    Display()
        : connection(xcb_connect(nullptr, &screenNumber))
    {
    }
    ~Display() { xcb_disconnect(connection); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool isOpen() const { return !xcb_connection_has_error(connection); }

    // The top-level window with that title, or 0.
    xcb_window_t windowTitled(const QByteArray& title) const
    {
        xcb_query_tree_reply_t* tree
            = xcb_query_tree_reply(connection, xcb_query_tree(connection, root()), nullptr);
        if (!tree)
            return 0;
        xcb_window_t found = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            if (textProperty(children[i], XCB_ATOM_WM_NAME) == title)
                found = children[i];
        }
        free(tree);
        return found;
    }

    // Asks the window to close as a window manager does when its close
    // button is pressed.
    void close(xcb_window_t window) const
    {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
    }

private:
    xcb_window_t root() const
    {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 1; ++i)
            xcb_screen_next(&screens);
        return screens.data->root;
    }

    xcb_atom_t atom(const char* name) const
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    QByteArray textProperty(xcb_window_t window, xcb_atom_t property) const
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection,
            xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        if (!reply)
            return QByteArray();
        const QByteArray text(
            static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        free(reply);
        return text;
    }

    int screenNumber = 0;
    xcb_connection_t* connection;
};
} // namespace

// The client program itself, started and ended as a person does, signed in
// against the fake service with a stored token.
class ClientProcessTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;

private Q_SLOTS:
    void initTestCase() { QVERIFY(service.listen()); }

    // The test display has no system tray: closing the window is the only
    // way to end the client, so it ends the process, with status 0. The
    // pages let go of the managers before they are freed: no QML warning is
    // printed on the way out.
    void closingTheWindowWithoutATrayQuitsCleanly()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString ann = service.accounts().addAccount(
            QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org"), QStringLiteral("secret"));
        const QString bob = service.accounts().addAccount(
            QStringLiteral("Bob Ray"), QStringLiteral("bob@example.org"), QStringLiteral("secret"));
        service.contacts().addContact(ann, bob);
        service.contacts().setOnline(bob, true);

        // The token where the client keeps it when no Secret Service answers.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("TARVANE_SERVICE_URL"), service.url());
        const QString tokenFolder = home.filePath(QStringLiteral("data/Tarvane/Tarvane/private"));
        QVERIFY(QDir().mkpath(tokenFolder));
        QFile token(tokenFolder + QStringLiteral("/token"));
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write(service.accounts().issueToken(QStringLiteral("ann@example.org")).toUtf8());
        token.close();

        QProcess client;
        client.setProcessEnvironment(environment);
        client.setProcessChannelMode(QProcess::SeparateChannels);
        client.start(QStringLiteral(TARVANE_EXECUTABLE), QStringList());
        QVERIFY(client.waitForStarted(30000));
        const auto stop = qScopeGuard([&client] {
            if (client.state() != QProcess::NotRunning) {
                client.kill();
                client.waitForFinished(5000);
            }
        });

        // Signed in, with the contact listed and the notifications fetched.
        QTRY_VERIFY_WITH_TIMEOUT(service.http().requests("GET", "/me/contacts").size() >= 2
                && service.http().requests("GET", "/me/notifications").size() >= 1,
            60000);
        Display display;
        QVERIFY(display.isOpen());
        xcb_window_t window = 0;
        QTRY_VERIFY_WITH_TIMEOUT((window = display.windowTitled("Tarvane 3.9.0")) != 0, 30000);

        display.close(window);
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 60000);
        const QString errors = QString::fromUtf8(client.readAllStandardError());
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QVERIFY2(client.exitCode() == 0, qPrintable(errors));
        QStringList qmlWarnings;
        for (const QString& line : errors.split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("qrc:/")) || line.contains(QLatin1String("TypeError"))
                || line.contains(QLatin1String("ReferenceError")))
                qmlWarnings.append(line);
        }
        QVERIFY2(qmlWarnings.isEmpty(),
            qPrintable(QStringLiteral("%1 QML warnings on the way out, the first:\n%2")
                           .arg(qmlWarnings.size())
                           .arg(qmlWarnings.mid(0, 5).join(QLatin1Char('\n')))));
    }
};

QTEST_MAIN(ClientProcessTest)
#include "ClientProcessTest.moc"
