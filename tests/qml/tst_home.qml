import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/qml"

Item {
    id: window

    width: 1024
    height: 720

    // Stand-ins for the managers the panes call; each records its calls.
    QtObject {
        id: fakeSession

        property bool activeSession: false
        property var queueModel: []
        property var calls: []

        function createSession(title, properties) {
            fakeSession.calls.push({
                "name": "createSession",
                "title": title,
                "video": properties.video
            });
        }

        function addToQueue(contact) {
            fakeSession.calls.push({
                "name": "addToQueue",
                "id": contact.user.id
            });
        }

        function removeFromQueue(contact) {
            fakeSession.calls.push({
                "name": "removeFromQueue",
                "id": contact.user.id
            });
        }

    }

    QtObject {
        id: fakeContacts

        property var contacts: []
        property var calls: []

        signal contactPresenceChanged(string status)
        signal contactRequestResult(string message)

        function filterBy(text) {
            fakeContacts.calls.push("filterBy " + text);
        }

        function sendContactRequest(email) {
            fakeContacts.calls.push("sendContactRequest " + email);
        }

        function deleteContact(id) {
            fakeContacts.calls.push("deleteContact " + id);
        }

        function acceptContactRequest(id) {
            fakeContacts.calls.push("acceptContactRequest " + id);
        }

    }

    QtObject {
        id: fakeNotifications

        property var notifications: []
        property int badge: 0
        property int markCount: 0

        function markNotificationsAsSeen() {
            fakeNotifications.markCount += 1;
        }

    }

    QtObject {
        id: fakePlayer

        property var calls: []

        function play(file, volume, repetitions) {
            fakePlayer.calls.push("play " + file + " " + repetitions);
        }

        function stop(file) {
            fakePlayer.calls.push("stop " + file);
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
        id: contactsComponent

        Contacts {
            width: 320
            height: 600
            contactManager: fakeContacts
            sessionManager: fakeSession
            audioPlayer: fakePlayer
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

        function contact(id, name, presence) {
            return {
                "user": {
                    "id": id,
                    "name": name,
                    "email": name.toLowerCase().replace(/ /g, ".") + "@example.org"
                },
                "presence": presence || "offline",
                "inSession": false
            };
        }

        function typeText(text) {
            for (var i = 0; i < text.length; ++i)
                keyClick(text[i]);
        }

        function secondsAgo(seconds) {
            return new Date(Date.now() - seconds * 1000).toISOString();
        }

        function init() {
            fakeSession.activeSession = false;
            fakeSession.queueModel = [];
            fakeSession.calls = [];
            fakeContacts.contacts = [];
            fakeContacts.calls = [];
            fakeNotifications.notifications = [];
            fakeNotifications.badge = 0;
            fakeNotifications.markCount = 0;
            fakePlayer.calls = [];
        }

        function test_queueButtons_data() {
            return [{
                "tag": "empty queue",
                "queued": 0,
                "title": "Rehearsal",
                "enabled": false
            }, {
                "tag": "one contact",
                "queued": 1,
                "title": "Rehearsal",
                "enabled": true
            }, {
                "tag": "two contacts",
                "queued": 2,
                "title": "Rehearsal",
                "enabled": true
            }, {
                "tag": "title cleared",
                "queued": 2,
                "title": "",
                "enabled": false
            }];
        }

        function test_queueButtons(data) {
            var queued = [contact("1", "Ann Lee"), contact("2", "Bo Park")].slice(0, data.queued);
            fakeSession.queueModel = queued;
            var queue = createTemporaryObject(queueComponent, window);
            var title = findByName(queue, "sessionTitle");
            title.forceActiveFocus();
            title.selectAll();
            keyClick(Qt.Key_Delete);
            if (data.title !== "")
                typeText(data.title);

            compare(title.text, data.title);
            compare(findByName(queue, "audioSessionButton").enabled, data.enabled);
            compare(findByName(queue, "videoSessionButton").enabled, data.enabled);
        }

        function test_defaultTitle() {
            var queue = createTemporaryObject(queueComponent, window);
            var expected = new Date().toLocaleDateString(Qt.locale("en_US"), "'Session' on a dddd");
            compare(findByName(queue, "sessionTitle").text, expected);
            verify(/^Session on a [A-Z][a-z]+day$/.test(expected), expected);
        }

        function test_createSession_data() {
            return [{
                "tag": "audio",
                "button": "audioSessionButton",
                "video": false
            }, {
                "tag": "video",
                "button": "videoSessionButton",
                "video": true
            }];
        }

        function test_createSession(data) {
            fakeSession.queueModel = [contact("1", "Ann Lee", "online")];
            var queue = createTemporaryObject(queueComponent, window);
            var title = findByName(queue, "sessionTitle");
            title.forceActiveFocus();
            title.selectAll();
            typeText("Late jam");
            mouseClick(findByName(queue, data.button));
            compare(fakeSession.calls.length, 1);
            compare(fakeSession.calls[0].name, "createSession");
            compare(fakeSession.calls[0].title, "Late jam");
            compare(fakeSession.calls[0].video, data.video);
        }

        function test_participantsNames() {
            var ann = contact("1", "Ann Lee");
            var bo = contact("2", "Bo <b>Park</b>");
            fakeSession.queueModel = [ann, bo];
            var queue = createTemporaryObject(queueComponent, window);
            compare(queue.participantsNames, ["Ann Lee", "Bo <b>Park</b>"]);
            compare(findByName(queue, "videoSessionButton").Accessible.description, "Press to start video session with Ann Lee, Bo <b>Park</b>");
            // The picture's remove overlay takes the contact out of the queue.
            var first = findByName(queue, "queuedContact0");
            mouseMove(first, 28, 28);
            first.remove();
            compare(fakeSession.calls[0].name, "removeFromQueue");
            compare(fakeSession.calls[0].id, "1");
            fakeSession.queueModel = [bo];
            compare(queue.participantsNames, ["Bo <b>Park</b>"]);
            compare(findByName(queue, "audioSessionButton").Accessible.description, "Press to start audio session with Bo <b>Park</b>");
        }

        function test_notificationTitles_data() {
            var name = "<i>Eve</i> & <img src=x>";
            var escaped = "<b>&lt;i&gt;Eve&lt;/i&gt; &amp; &lt;img src=x&gt;</b>";
            var invite = {
                "id": "inv-7",
                "from": {
                    "id": "9",
                    "name": name
                },
                "to": {
                    "id": "8",
                    "name": name
                }
            };
            return [{
                "tag": "request accepted",
                "notification": {
                    "type": "invite:accepted",
                    "status": "completed",
                    "invite": invite
                },
                "title": "Contact request accepted by " + escaped,
                "description": name + " has accepted your contact request",
                "height": 80
            }, {
                "tag": "request received",
                "notification": {
                    "type": "invite:received",
                    "status": "pending",
                    "invite": invite
                },
                "title": "Received contact request from " + escaped,
                "description": "You have received a contact request from " + name,
                "height": 130
            }, {
                "tag": "request answered",
                "notification": {
                    "type": "invite:received",
                    "status": "completed",
                    "invite": invite
                },
                "title": "Accepted contact request from " + escaped,
                "description": "You have accepted the contact request from " + name,
                "height": 80
            }, {
                "tag": "missed call",
                "notification": {
                    "type": "session:missed",
                    "status": "completed",
                    "contact": {
                        "contact_id": "9",
                        "contact": {
                            "name": name
                        }
                    }
                },
                "title": "Missed call from " + escaped,
                "description": "You have missed a call from " + name,
                "height": 80
            }, {
                "tag": "unknown type",
                "notification": {
                    "type": "session:other",
                    "status": "completed"
                },
                "title": "",
                "description": "",
                "height": 80
            }];
        }

        function test_notificationTitles(data) {
            var notification = data.notification;
            notification.created_at = secondsAgo(90);
            fakeNotifications.notifications = [notification];
            var pane = createTemporaryObject(notificationsComponent, window);
            var row = findByName(pane, "notificationRow0");
            verify(row);
            compare(findByName(row, "notificationTitle").text, data.title);
            compare(row.Accessible.description, data.description);
            compare(row.height, data.height);
            compare(findByName(row, "notificationDate").text, data.title === "" ? "" : "1 minutes ago");
        }

        function test_notificationDates_data() {
            return [{
                "tag": "two hours",
                "seconds": 2 * 3600 + 30,
                "text": "2 hours ago"
            }, {
                "tag": "three days",
                "seconds": 3 * 86400,
                "text": new Date(Date.now() - 3 * 86400 * 1000).toLocaleDateString(Qt.locale("en_US"), "dd MMM")
            }];
        }

        function test_notificationDates(data) {
            fakeNotifications.notifications = [{
                "type": "session:missed",
                "status": "completed",
                "created_at": secondsAgo(data.seconds),
                "contact": {
                    "contact_id": "3",
                    "contact": {
                        "name": "Cy"
                    }
                }
            }];
            var pane = createTemporaryObject(notificationsComponent, window);
            compare(findByName(pane, "notificationDate").text, data.text);
        }

        function test_pendingInviteButtons() {
            fakeNotifications.notifications = [{
                "type": "invite:received",
                "status": "pending",
                "created_at": secondsAgo(10),
                "invite": {
                    "id": "inv-3",
                    "from": {
                        "id": "77",
                        "name": "Dee"
                    }
                }
            }];
            var pane = createTemporaryObject(notificationsComponent, window);
            mouseClick(findByName(pane, "acceptRequestButton"));
            mouseClick(findByName(pane, "rejectRequestButton"));
            compare(fakeContacts.calls, ["acceptContactRequest inv-3", "deleteContact 77"]);
        }

        function test_markSeenOnHide_data() {
            return [{
                "tag": "two unseen",
                "badge": 2,
                "marks": 1
            }, {
                "tag": "none unseen",
                "badge": 0,
                "marks": 0
            }];
        }

        function test_markSeenOnHide(data) {
            fakeNotifications.badge = data.badge;
            var pane = createTemporaryObject(notificationsComponent, window);
            compare(fakeNotifications.markCount, 0);
            pane.visible = false;
            compare(fakeNotifications.markCount, data.marks);
            pane.visible = true;
            compare(fakeNotifications.markCount, data.marks);
        }

        function test_presenceSounds_data() {
            return [{
                "tag": "online",
                "session": false,
                "status": "online",
                "calls": ["play qrc:/sounds/in-sound.wav 1"]
            }, {
                "tag": "offline",
                "session": false,
                "status": "offline",
                "calls": ["play qrc:/sounds/out-sound.wav 1"]
            }, {
                "tag": "other status",
                "session": false,
                "status": "away",
                "calls": []
            }, {
                "tag": "online in a session",
                "session": true,
                "status": "online",
                "calls": []
            }, {
                "tag": "offline in a session",
                "session": true,
                "status": "offline",
                "calls": []
            }];
        }

        function test_presenceSounds(data) {
            fakeSession.activeSession = data.session;
            var pane = createTemporaryObject(contactsComponent, window);
            // Hidden or shown, the pane plays.
            pane.visible = false;
            fakeContacts.contactPresenceChanged(data.status);
            compare(fakePlayer.calls, data.calls);
        }

        function test_searchFilters() {
            var pane = createTemporaryObject(contactsComponent, window);
            mouseClick(findByName(pane, "contactsSearch"));
            typeText("an");
            compare(fakeContacts.calls, ["filterBy a", "filterBy an"]);
        }

        function test_rowQueuesContact() {
            fakeContacts.contacts = [contact("5", "Ann Lee", "online")];
            var pane = createTemporaryObject(contactsComponent, window);
            // The list lays its rows out after it is made.
            var row = null;
            tryVerify(function() {
                row = findByName(pane, "contactRow0");
                return row !== null && row.width > 0 && row.height > 0;
            });
            mouseClick(row, 100, 20);
            tryVerify(function() {
                return fakeSession.calls.length === 1;
            });
            compare(fakeSession.calls[0].name, "addToQueue");
            compare(fakeSession.calls[0].id, "5");
        }

        function test_deleteContact_data() {
            return [{
                "tag": "delete button",
                "key": false,
                "answer": "dialogYesButton",
                "calls": ["deleteContact 42"]
            }, {
                "tag": "backspace",
                "key": true,
                "answer": "dialogYesButton",
                "calls": ["deleteContact 42"]
            }, {
                "tag": "cancelled",
                "key": false,
                "answer": "dialogCancelButton",
                "calls": []
            }];
        }

        function test_deleteContact(data) {
            fakeContacts.contacts = [contact("1", "Ann Lee"), contact("42", "Bo Park")];
            var pane = createTemporaryObject(contactsComponent, window);
            var row = findByName(pane, "contactRow1");
            if (data.key) {
                row.forceActiveFocus();
                keyClick(Qt.Key_Backspace);
            } else {
                mouseMove(row, 100, 40);
                var button = findByName(row, "deleteContactButton");
                tryCompare(button, "visible", true);
                mouseClick(button);
            }
            var question = "Are you sure you want to delete bo.park@example.org from your contacts?";
            tryVerify(function() {
                return textInOverlay(question) !== null && textInOverlay("Delete Contact") !== null;
            });
            var answer = inOverlay(data.answer);
            tryCompare(answer, "visible", true);
            mouseClick(answer);
            compare(fakeContacts.calls, data.calls);
            tryVerify(function() {
                return textInOverlay(question) === null;
            });
        }

        // The factory's dialogs show in the window's overlay.
        function inOverlay(name) {
            return findByName(testCase.Overlay.overlay, name);
        }

        function textInOverlay(text) {
            return findByText(testCase.Overlay.overlay, text);
        }

        function findByText(root, text) {
            if (!root)
                return null;

            if (root.text === text && root.visible)
                return root;

            var children = root.children || [];
            for (var i = 0; i < children.length; ++i) {
                var found = findByText(children[i], text);
                if (found)
                    return found;

            }
            return null;
        }

        function test_inviteFriend() {
            var pane = createTemporaryObject(contactsComponent, window);
            mouseClick(findByName(pane, "addContactButton"));
            tryVerify(function() {
                var field = inOverlay("dialogInputField");
                return field !== null && field.visible && textInOverlay("Invite a friend") !== null;
            });
            typeText("eve@example.org");
            keyClick(Qt.Key_Return);
            compare(fakeContacts.calls, ["sendContactRequest eve@example.org"]);
        }

        function test_requestResultReleased() {
            var pane = createTemporaryObject(contactsComponent, window);
            fakeContacts.contactRequestResult("Invitation sent");
            var first = pane.resultDialog;
            verify(first);
            compare(first.subtitle, "Invitation sent");
            tryCompare(first, "opened", true);
            // A second answer replaces the first; closing one releases it.
            fakeContacts.contactRequestResult("<b>Already</b> a contact");
            var second = pane.resultDialog;
            verify(second !== first);
            tryCompare(second, "opened", true);
            tryVerify(function() {
                return textInOverlay("Invitation sent") === null;
            });
            verify(textInOverlay("<b>Already</b> a contact") !== null);
            // Escape goes to the dialog once it has the focus.
            second.forceActiveFocus();
            tryVerify(function() {
                return second.activeFocus;
            });
            keyClick(Qt.Key_Escape);
            tryVerify(function() {
                return textInOverlay("<b>Already</b> a contact") === null;
            });
            compare(pane.resultDialog, null);
        }

        name: "Home"
    }

}
