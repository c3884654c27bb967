import QtQuick 2.15

// The sign-in form: e-mail, password, "Sign In", and a message row that shows
// "Forgot Password?" or, for ten seconds, the last error.
FocusScope {
    id: root

    // How long an error stays (the tests shorten it).
    property int messageTimeout: 10000
    property alias email: emailField.text
    property alias password: passwordField.text
    property alias errorText: errorLine.text

    signal recoverRequested()

    function submit() {
        controller.userManager.signin(emailField.text, passwordField.text);
    }

    Connections {
        function onError(errorString) {
            errorLine.text = errorString;
            if (root.visible)
                errorLine.forceActiveFocus();

            clearTimer.restart();
        }

        // The password does not outlive its use: a sign-in that succeeded and
        // a sign-out both clear it, so that the next person at the machine is
        // not one click from the last one's account. The address stays.
        function onUserChanged() {
            passwordField.text = "";
        }

        target: controller.userManager
    }

    Timer {
        id: clearTimer

        interval: root.messageTimeout
        onTriggered: errorLine.text = ""
    }

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 10
        spacing: 10

        Column {
            width: parent.width
            spacing: 5

            LoginField {
                id: emailField

                objectName: "signinEmail"
                width: parent.width
                focus: true
                placeholder: "Email"
                description: "Signin Email"
                onAccepted: root.submit()
            }

            LoginField {
                id: passwordField

                objectName: "signinPassword"
                width: parent.width
                placeholder: "Password"
                description: "Sigin Password"
                isPassword: true
                onAccepted: root.submit()
            }

        }

        LoginButton {
            objectName: "signinButton"
            width: parent.width
            text: "Sign In"
            onClicked: root.submit()
        }

        Item {
            width: parent.width
            height: 12

            Text {
                id: forgotLine

                objectName: "forgotPassword"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: errorLine.text === ""
                text: "Forgot Password?"
                textFormat: Text.PlainText
                color: forgotMouse.containsMouse || activeFocus ? "#04ECD5" : "white"
                font.family: "Roboto"
                font.pixelSize: 12
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.description: "Recover password"
                Accessible.onPressAction: root.recoverRequested()
                Keys.onSpacePressed: root.recoverRequested()
                Keys.onReturnPressed: root.recoverRequested()

                MouseArea {
                    id: forgotMouse

                    anchors.fill: parent
                    anchors.margins: -4
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.recoverRequested()
                }

            }

            Text {
                id: errorLine

                objectName: "signinError"
                anchors.left: parent.left
                anchors.right: parent.right
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: "#FF6B6B"
                font.family: "Roboto"
                font.pixelSize: 12
                visible: text !== ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

        }

    }

}
