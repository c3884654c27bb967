import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml"

Item {
    id: window

    width: 1024
    height: 720

    Component {
        id: mainViewComponent

        MainView {
            anchors.fill: parent
        }

    }

    Component {
        id: signalSpy

        SignalSpy {
        }

    }

    TarvaneTestCase {
        id: testCase

        property var view: null

        function init() {
            view = createTemporaryObject(mainViewComponent, window);
            verify(view);
            tryCompare(view.stack, "busy", false);
        }

        function cleanup() {
            signOut();
            view = null;
            verifyNoWarnings();
        }

        function waitForPage(page) {
            tryCompare(view.stack, "currentItem", page);
            tryCompare(view.stack, "busy", false);
        }

        function test_startsOnTheSignInPageWithoutButtons() {
            compare(view.stack.currentItem, view.loginPage);
            compare(view.stack.depth, 1);
            verify(!findByName(view, "signOutButton").visible);
            verify(!findByName(view, "mainLogo").visible);
        }

        function test_signingInPushesHomeAndSigningOutPopsBack() {
            signIn();
            tryCompare(view.stack, "busy", true);
            waitForPage(view.homePage);
            verify(view.homePage.activeFocus || view.homePage.visible);
            var button = findByName(view, "signOutButton");
            verify(button.visible);
            verify(findByName(view, "mainLogo").visible);
            mouseClick(button);
            compare(controller.userManager.user, null);
            waitForPage(view.loginPage);
            compare(view.stack.depth, 1);
            verify(!button.visible);
        }

        function test_sessionPagesFollowTheSession() {
            signIn();
            waitForPage(view.homePage);
            controller.sessionManager.sessionStarted();
            waitForPage(view.sessionPage);
            compare(view.stack.depth, 3);
            controller.sessionManager.sessionEnded();
            waitForPage(view.homePage);
            compare(view.stack.depth, 2);
            // Signing out during a session goes straight back to the sign-in page.
            controller.sessionManager.sessionStarted();
            waitForPage(view.sessionPage);
            signOut();
            waitForPage(view.loginPage);
            compare(view.stack.depth, 1);
        }

        function test_oneDialogAtATime() {
            controller.sessionManager.sessionCancelled();
            var first = view.dialog;
            verify(first);
            compare(first.title, "Session Cancelled");
            compare(first.subtitle, "The session has been cancelled");
            var gone = signalSpy.createObject(testCase, {
                "target": first.Component,
                "signalName": "destruction"
            });
            controller.sessionManager.invitationRejected("<b>Busy</b>, sorry");
            tryCompare(gone, "count", 1);
            compare(view.dialog.title, "Session Rejected");
            var text = findByName(view.dialog, "dialogMessageText");
            compare(text.text, "<b>Busy</b>, sorry");
            compare(text.textFormat, Text.PlainText);
            gone.destroy();
        }

        // A session or a recording that failed is said in the window with
        // the text the manager gave, shown as written.
        function test_failuresAreShownAsMessages_data() {
            return [{
                "tag": "session",
                "emit": function(text) {
                    controller.sessionManager.sessionFailed(text);
                },
                "title": "Session Failed"
            }, {
                "tag": "recording",
                "emit": function(text) {
                    controller.recordingManager.recordingFailed(text);
                },
                "title": "Recording Failed"
            }];
        }

        function test_failuresAreShownAsMessages(data) {
            var text = "It <b>failed</b>: no space left on device";
            data.emit(text);
            var message = view.dialog;
            verify(message);
            tryCompare(message, "opened", true);
            compare(message.title, data.title);
            var shown = findByName(message, "dialogMessageText");
            compare(shown.text, text);
            compare(shown.textFormat, Text.PlainText);
            // One at a time, as every message of the window.
            data.emit("again");
            verify(view.dialog !== message);
            compare(view.dialog.subtitle, "again");
            mouseClick(findByName(view.dialog, "dialogOkButton"));
            tryCompare(view.dialog, "visible", false);
        }

        function test_invitationReplacesTheMessage_data() {
            return [{
                "tag": "without properties",
                "invitation": {
                    "invited_by": {
                        "id": "7",
                        "name": "Bob"
                    },
                    "session_title": "Jam"
                },
                "video": true
            }, {
                "tag": "audio only",
                "invitation": {
                    "invited_by": {
                        "id": "7",
                        "name": "Bob"
                    },
                    "session_title": "Jam",
                    "properties": {
                        "video": false
                    }
                },
                "video": false
            }];
        }

        function test_invitationReplacesTheMessage(data) {
            controller.sessionManager.sessionCancelled();
            var message = view.dialog;
            var gone = signalSpy.createObject(testCase, {
                "target": message.Component,
                "signalName": "destruction"
            });
            controller.sessionManager.invitationReceived(data.invitation);
            tryCompare(gone, "count", 1);
            var invitation = view.dialog;
            compare(invitation.callerId, "7");
            compare(invitation.callerName, "Bob");
            compare(invitation.sessionName, "Jam");
            compare(invitation.video, data.video);
            compare(findByName(invitation, "acceptVideoButton").visible, data.video);
            controller.sessionManager.callAnswered();
            compare(view.dialog, undefined);
            gone.destroy();
        }

        // A second invitation while the first rings: the first stops at once,
        // so its later destruction cannot silence the second.
        function test_secondInvitationRings() {
            var invitation = {
                "invited_by": {
                    "id": "7",
                    "name": "Bob"
                },
                "session_title": "Jam"
            };
            controller.sessionManager.invitationReceived(invitation);
            var first = view.dialog;
            verify(first.ringing);
            var gone = signalSpy.createObject(testCase, {
                "target": first.Component,
                "signalName": "destruction"
            });
            controller.sessionManager.invitationReceived(invitation);
            var second = view.dialog;
            verify(second !== first);
            verify(!first.ringing);
            tryCompare(gone, "count", 1);
            verify(second.ringing);
            controller.sessionManager.callAnswered();
            compare(view.dialog, undefined);
            gone.destroy();
        }

        function test_offlineOverlayTakesTheClicks() {
            signIn();
            waitForPage(view.homePage);
            var overlay = view.offlineOverlay;
            controller.networkManager.networkAccessChanged(false);
            verify(overlay.visible);
            compare(controller.sessionManager.activeSession, false);
            verify(findByName(overlay, "offlineText").activeFocus);
            mouseClick(findByName(view, "signOutButton"));
            verify(controller.userManager.user !== null, "the click did not reach the button");
            keyClick(Qt.Key_Tab);
            verify(findByName(overlay, "offlineText").activeFocus, "the keys stay on the overlay");
            controller.networkManager.networkAccessChanged(true);
            verify(!overlay.visible);
        }

        function test_controlDTogglesTheLogBelowTheOverlay() {
            var panel = view.logPanel;
            verify(!panel.visible);
            keyClick(Qt.Key_D, Qt.ControlModifier);
            verify(panel.visible);
            controller.networkManager.networkAccessChanged(false);
            var top = view.childAt(window.width / 2, window.height / 2);
            compare(top, view.offlineOverlay);
            controller.networkManager.networkAccessChanged(true);
            keyClick(Qt.Key_D, Qt.ControlModifier);
            verify(!panel.visible);
        }

        function test_logPanelShowsTheLogAsPlainText() {
            keyClick(Qt.Key_D, Qt.ControlModifier);
            var text = findByName(view.logPanel, "logText");
            compare(text.textFormat, TextEdit.PlainText);
            tryVerify(function() {
                return text.text === controller.logger.console;
            });
        }

        name: "MainView"
    }

}
