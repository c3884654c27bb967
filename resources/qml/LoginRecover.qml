import QtQuick 2.15

// The password-recovery form: e-mail, "Recover" and a message row.
FocusScope {
    id: root

    property int messageTimeout: 10000
    property alias email: emailField.text
    property alias messageText: message.text

    function submit() {
        controller.userManager.recover(emailField.text);
    }

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 10
        spacing: 10

        LoginField {
            id: emailField

            objectName: "recoverEmail"
            width: parent.width
            focus: true
            placeholder: "Email"
            description: "Recover Email"
            onAccepted: root.submit()
        }

        LoginButton {
            objectName: "recoverButton"
            width: parent.width
            text: "Recover"
            onClicked: root.submit()
        }

        LoginMessage {
            id: message

            objectName: "recoverMessage"
            width: parent.width
            timeout: root.messageTimeout
            shown: root.visible
        }

    }

}
