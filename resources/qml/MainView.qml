import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/js/ComponentFactory.js" as ComponentFactory

// The main view: the stack of the three pages (sign-in, home, session), the
// one dialog slot, the log panel (Ctrl+D), the offline overlay and the
// sign-out button. Every page and dialog reaches this root as `window`.
Item {
    id: window

    // The dialog the main view created last and still holds, or undefined.
    property var dialog: undefined
    readonly property bool signedIn: controller.userManager.user !== null
    readonly property bool inSession: controller.sessionManager.activeSession
    property alias stack: stack
    property alias loginPage: loginPage
    property alias homePage: homePage
    property alias sessionPage: sessionPage
    property alias logPanel: logPanel
    property alias offlineOverlay: offlineOverlay

    // Replaces the held dialog, if any, with a message.
    function showMessage(title, text) {
        window.dropDialog();
        var message = ComponentFactory.create(window, "qrc:/qml/DialogMessage.qml");
        if (!message)
            return ;

        message.title = title;
        message.subtitle = text;
        message.visible = true;
        window.dialog = message;
    }

    function dropDialog() {
        // A ringing dialog stops at once: its destruction comes later, when a
        // newer invitation may already ring the same ringtone.
        if (window.dialog && typeof window.dialog.stopRinging === "function")
            window.dialog.stopRinging();

        if (window.dialog)
            window.dialog.destroy();

        window.dialog = undefined;
    }

    function showInvitation(invitation) {
        window.dropDialog();
        var invited = ComponentFactory.create(window, "qrc:/qml/DialogInvitation.qml");
        if (!invited)
            return ;

        var caller = invitation["invited_by"] || {
        };
        invited.callerId = caller["id"] !== undefined ? String(caller["id"]) : "";
        invited.callerName = caller["name"] !== undefined ? String(caller["name"]) : "";
        invited.sessionName = invitation["session_title"] !== undefined ? String(invitation["session_title"]) : "";
        invited.forceActiveFocus();
        // Clients before 3.3.0 send no "properties": their invitations offer video.
        invited.video = invitation["properties"] !== undefined ? !!invitation["properties"]["video"] : true;
        invited.accept.connect(function(video) {
            controller.sessionManager.acceptInvitation(video);
        });
        invited.rejected.connect(function() {
            controller.sessionManager.rejectInvitation("user_rejected");
        });
        invited.visible = true;
        window.dialog = invited;
    }

    function showPage(page) {
        page.forceActiveFocus();
    }

    Connections {
        function onUserChanged(user) {
            if (user) {
                if (stack.currentItem === loginPage)
                    stack.push(homePage);

                window.showPage(homePage);
            } else {
                stack.pop(null);
                window.showPage(loginPage);
            }
        }

        target: controller.userManager
    }

    Connections {
        function onSessionStarted() {
            if (stack.currentItem !== sessionPage)
                stack.push(sessionPage);

            window.showPage(sessionPage);
        }

        function onSessionEnded() {
            if (stack.find(function(item) {
                return item === homePage;
            })) {
                stack.pop(homePage);
                window.showPage(homePage);
            }
        }

        function onSessionCancelled() {
            window.showMessage("Session Cancelled", "The session has been cancelled");
        }

        function onInvitationRejected(message) {
            window.showMessage("Session Rejected", message);
        }

        function onCallAnswered() {
            window.dropDialog();
        }

        function onCallRejected() {
            window.dropDialog();
        }

        function onInvitationReceived(invitation) {
            window.showInvitation(invitation);
        }

        function onSessionFailed(message) {
            window.showMessage("Session Failed", message);
        }

        target: controller.sessionManager
    }

    Connections {
        function onRecordingFailed(message) {
            window.showMessage("Recording Failed", message);
        }

        target: controller.recordingManager
    }

    Connections {
        // The session manager itself ends the session's active state.
        function onNetworkAccessChanged(online) {
            offlineOverlay.visible = !online;
        }

        target: controller.networkManager
    }

    Shortcut {
        sequence: "Ctrl+D"
        context: Qt.ApplicationShortcut
        onActivated: logPanel.visible = !logPanel.visible
    }

    FontLoader {
        source: "qrc:/fonts/Roboto-Regular.ttf"
    }

    FontLoader {
        source: "qrc:/fonts/Roboto-Light.ttf"
    }

    FontLoader {
        source: "qrc:/fonts/Roboto-Thin.ttf"
    }

    FontLoader {
        source: "qrc:/fonts/Roboto-Medium.ttf"
    }

    FontLoader {
        source: "qrc:/fonts/Roboto-Bold.ttf"
    }

    FontLoader {
        source: "qrc:/fonts/Roboto-Black.ttf"
    }

    FontLoader {
        source: "qrc:/fonts/RobotoMono-Regular.ttf"
    }

    FontLoader {
        source: "qrc:/fonts/RobotoMono-Light.ttf"
    }

    FontLoader {
        source: "qrc:/fonts/RobotoMono-Thin.ttf"
    }

    FontLoader {
        source: "qrc:/fonts/RobotoMono-Medium.ttf"
    }

    // The pages, made once and kept for the whole run: the stack pushes and
    // pops these objects, so each keeps its state.
    Login {
        id: loginPage

        objectName: "loginPage"
        visible: false
    }

    Home {
        id: homePage

        objectName: "homePage"
        visible: false
    }

    Session {
        id: sessionPage

        objectName: "sessionPage"
        visible: false
    }

    StackView {
        id: stack

        objectName: "pageStack"
        anchors.fill: parent
        initialItem: loginPage
        pushEnter: enterTransition
        popEnter: enterTransition
        pushExit: exitTransition
        popExit: exitTransition

        Transition {
            id: enterTransition

            ParallelAnimation {
                NumberAnimation {
                    property: "scale"
                    from: 1.25
                    to: 1
                    duration: 200
                }

                NumberAnimation {
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: 200
                }

            }

        }

        Transition {
            id: exitTransition

            ParallelAnimation {
                NumberAnimation {
                    property: "scale"
                    from: 1
                    to: 0.75
                    duration: 200
                }

                NumberAnimation {
                    property: "opacity"
                    from: 1
                    to: 0
                    duration: 200
                }

            }

        }

    }

    Item {
        objectName: "mainLogo"
        width: 56
        height: 56
        visible: window.signedIn && !window.inSession

        Icon {
            x: 18
            anchors.verticalCenter: parent.verticalCenter
            width: 48
            height: 28
            color: "#04ECD5"
            imageSource: "qrc:/images/logo-icon.svg"
        }

    }

    IconButton {
        id: signOutButton

        objectName: "signOutButton"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        width: 80
        height: 80
        padding: 28
        visible: window.signedIn && !window.inSession
        imageSource: "qrc:/icons/logout.svg"
        iconColor: "black"
        border.width: 0
        radius: 0
        Accessible.name: "Logout"
        Accessible.description: "Press to signout"
        onClicked: controller.userManager.logout()

        PlainToolTip {
            visible: signOutButton.hovered
            text: "Logout"
        }

    }

    Rectangle {
        id: logPanel

        objectName: "logPanel"
        anchors.fill: parent
        color: "white"
        visible: false

        ScrollView {
            anchors.fill: parent
            anchors.margins: 12

            TextArea {
                objectName: "logText"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                color: "black"
                font.family: "Roboto Mono"
                font.pixelSize: 12
                text: controller.logger.console
                background: null
            }

        }

    }

    Rectangle {
        id: offlineOverlay

        objectName: "offlineOverlay"
        anchors.fill: parent
        color: Qt.rgba(1, 1, 1, 0.9)
        visible: false
        onVisibleChanged: {
            if (visible)
                offlineText.forceActiveFocus();

        }

        // Takes every click, wheel and hover: nothing below can be used.
        MouseArea {
            objectName: "offlineMouseArea"
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            preventStealing: true
            onWheel: wheel.accepted = true
        }

        Column {
            anchors.centerIn: parent
            spacing: 10

            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 36
                height: 36
                color: "black"
                imageSource: "qrc:/icons/warning.svg"
            }

            Text {
                id: offlineText

                objectName: "offlineText"
                text: "Network connection lost"
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                color: "black"
                font.family: "Roboto"
                font.pixelSize: 22
                focus: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.description: text
                Keys.onPressed: event.accepted = true
            }

        }

    }

}
