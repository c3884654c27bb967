import QtQuick 2.15

// The session page, shown while a session is active. For now it names the
// session and lets the user leave it; the mixer and the video come later.
Rectangle {
    id: root

    // The session's title as the owner or the invitation gave it.
    readonly property string title: {
        var session = controller.sessionManager.session;
        var title = session["session_title"] !== undefined ? session["session_title"] : session["title"];
        return title !== undefined ? String(title) : "Session";
    }

    color: "#F3F3F6"

    Column {
        anchors.centerIn: parent
        spacing: 20

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.title
            textFormat: Text.PlainText
            color: "#54565B"
            font.family: "Roboto"
            font.weight: Font.Light
            font.pixelSize: 36
        }

        TextLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            font.pixelSize: 14
            text: controller.sessionManager.elapsed
        }

        RoundedButton {
            objectName: "leaveButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Leave"
            color: "#FF494C"
            pressedColor: "#FF494C"
            textColor: "white"
            onClicked: controller.sessionManager.leaveSession()
        }

    }

}
