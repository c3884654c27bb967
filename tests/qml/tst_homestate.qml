import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml"

// What the home page shows as time and users go by: a saved name at once,
// notification ages that move, and a page that forgets the last user.
Item {
    id: window

    width: 1024
    height: 720

    // A session manager with one contact queued, for the queue alone.
    QtObject {
        id: fakeSession

        property bool activeSession: false
        property var queueModel: [{
            "user": {
                "id": "2",
                "name": "Bob Ray"
            },
            "presence": "online"
        }]

        function removeFromQueue(contact) {
        }

        function createSession(title, properties) {
        }

    }

    QtObject {
        id: fakeNotifications

        property var notifications: []
        property int badge: 0

        function markNotificationsAsSeen() {
        }

    }

    QtObject {
        id: fakeContacts

        function deleteContact(id) {
        }

        function acceptContactRequest(id) {
        }

    }

    Component {
        id: homeComponent

        Home {
            anchors.fill: parent
        }

    }

    Component {
        id: queueComponent

        Queue {
            width: 700
            sessionManager: fakeSession
        }

    }

    Component {
        id: notificationsComponent

        Notifications {
            width: 320
            height: 600
            notificationsManager: fakeNotifications
            contactManager: fakeContacts
        }

    }

    TarvaneTestCase {
        id: testCase

        // A clock that reads noon of that day of January 2026 (the 5th is a Monday).
        function day(date) {
            return function() {
                return new Date(2026, 0, date, 12, 0, 0);
            };
        }

        function typeText(text) {
            for (var i = 0; i < text.length; ++i)
                keyClick(text[i]);
        }

        function init() {
            fakeService.reset();
            fakeNotifications.notifications = [];
        }

        function cleanup() {
            signOut();
            verifyNoWarnings();
        }

        // The profile page saves a new name: the home page's welcome and the
        // navigation's initials show it at once, not at the next sign-in.
        function test_savedNameShowsOnTheHomePage() {
            var email = signIn("Ann Lee");
            var home = createTemporaryObject(homeComponent, window);
            var welcome = findByName(home, "welcomeText");
            var initials = findByName(findByName(home, "profileButton"), "initials");
            compare(welcome.text, "Welcome, Ann Lee");
            compare(initials.text, "A L");

            mouseClick(findByName(home, "profileButton"));
            tryCompare(home.profile, "visible", true);
            var field = findByName(home.profile, "nameField").field;
            mouseClick(field);
            tryCompare(field, "activeFocus", true);
            field.selectAll();
            typeText("Cy King");
            keyClick(Qt.Key_Return);

            tryCompare(welcome, "text", "Welcome, Cy King", 20000);
            compare(initials.text, "C K");
            compare(fakeService.account(email).name, "Cy King");
        }

        // Signing out leaves nothing of the user on the page: the next user
        // starts on the contacts pane, with no search and the default title.
        function test_signOutResetsTheHomePage() {
            var email = signIn("Ann Lee");
            var home = createTemporaryObject(homeComponent, window);
            var queue = home.queueContainer.queue;
            queue.clock = day(5);
            var bobEmail = "bob." + Date.now() + "@example.org";
            fakeService.addAccount("Bob Ray", bobEmail, "secret");
            fakeService.addContact(email, bobEmail);
            var row = null;
            tryVerify(function() {
                row = findByName(home.contacts, "contactRow0");
                return row !== null && row.visible;
            }, 20000, "the contact is listed");
            mouseClick(row);
            tryCompare(queue, "visible", true);
            mouseClick(queue.title);
            tryCompare(queue.title, "activeFocus", true);
            queue.title.selectAll();
            typeText("Old jam");
            compare(queue.title.text, "Old jam");
            var search = findByName(home.contacts, "contactsSearch");
            search.text = "Bo";
            mouseClick(findByName(home.navigation, "notificationsButton"));
            compare(home.navigation.currentIndex, 1);

            signOut();
            compare(home.navigation.currentIndex, 0);
            compare(queue.title.text, "Session on a Monday");
            compare(search.text, "");

            // So the next user finds it.
            signIn("Dee Fox");
            compare(home.navigation.currentIndex, 0);
            verify(home.contacts.visible);
            compare(queue.title.text, "Session on a Monday");
            compare(search.text, "");
        }

        // The default title is told by the clock whenever the queue is shown;
        // a title the user typed stays.
        function test_defaultTitleFollowsTheDayItIsShown() {
            var queue = createTemporaryObject(queueComponent, window);
            queue.clock = day(5);
            queue.visible = false;
            queue.visible = true;
            compare(queue.title.text, "Session on a Monday");
            queue.clock = day(7);
            queue.visible = false;
            queue.visible = true;
            compare(queue.title.text, "Session on a Wednesday");

            mouseClick(queue.title);
            tryCompare(queue.title, "activeFocus", true);
            queue.title.selectAll();
            typeText("Rehearsal");
            queue.clock = day(8);
            queue.visible = false;
            queue.visible = true;
            compare(queue.title.text, "Rehearsal");
        }

        // The ages move while the pane is shown: read again on the pane's
        // timer, from the pane's clock.
        function test_notificationAgesMove() {
            var created = new Date(2026, 0, 5, 12, 0, 0).getTime();
            fakeNotifications.notifications = [{
                "type": "session:missed",
                "status": "completed",
                "created_at": new Date(created).toISOString(),
                "contact": {
                    "contact_id": "3",
                    "contact": {
                        "name": "Cy"
                    }
                }
            }];
            var pane = createTemporaryObject(notificationsComponent, window);
            var minutes = 0;
            pane.clock = function() {
                return created + minutes * 60000;
            };
            pane.now = pane.clock();
            var date = findByName(pane, "notificationDate");
            compare(date.text, "0 minutes ago");
            verify(pane.ageTimer.running);
            compare(pane.ageTimer.interval, 60000);

            pane.ageTimer.interval = 20;
            minutes = 15;
            tryCompare(date, "text", "15 minutes ago");
            minutes = 61;
            tryCompare(date, "text", "1 hours ago");

            // Hidden, the pane leaves its clock alone.
            pane.visible = false;
            verify(!pane.ageTimer.running);
        }

        // A list that comes after the last tick is told at its own time: a
        // notification newer than the last tick never shows a negative age.
        function test_newListIsToldAtItsTime() {
            var pane = createTemporaryObject(notificationsComponent, window);
            var at = new Date(2026, 0, 5, 12, 0, 0).getTime();
            pane.clock = function() {
                return at;
            };
            pane.now = at;
            at += 5 * 60000;
            fakeNotifications.notifications = [{
                "type": "session:missed",
                "status": "completed",
                "created_at": new Date(at - 30000).toISOString(),
                "contact": {
                    "contact_id": "3",
                    "contact": {
                        "name": "Cy"
                    }
                }
            }];
            tryCompare(findByName(pane, "notificationDate"), "text", "0 minutes ago");
        }

        name: "HomeState"
    }

}
