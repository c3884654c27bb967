import QtQuick 2.15

// The sign-up form: name, e-mail, password, "Sign Up" and a message row.
FocusScope {
    id: root

    property int messageTimeout: 10000
    property alias name: nameField.text
    property alias email: emailField.text
    property alias password: passwordField.text
    property alias messageText: message.text

    function submit() {
        controller.userManager.signup(nameField.text, emailField.text, passwordField.text);
    }

    Connections {
        // The password does not outlive its use: an account the service took,
        // a sign-in and a sign-out all clear it. A refusal keeps it to correct.
        function onInfo() {
            passwordField.text = "";
        }

        function onUserChanged() {
            passwordField.text = "";
        }

        target: controller.userManager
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
                id: nameField

                objectName: "signupName"
                width: parent.width
                focus: true
                placeholder: "Name"
                description: "Signup Name"
                onAccepted: root.submit()
            }

            LoginField {
                id: emailField

                objectName: "signupEmail"
                width: parent.width
                placeholder: "Email"
                description: "Signup Email"
                onAccepted: root.submit()
            }

            LoginField {
                id: passwordField

                objectName: "signupPassword"
                width: parent.width
                placeholder: "Password"
                description: "Signup Password"
                isPassword: true
                onAccepted: root.submit()
            }

        }

        LoginButton {
            objectName: "signupButton"
            width: parent.width
            text: "Sign Up"
            onClicked: root.submit()
        }

        LoginMessage {
            id: message

            objectName: "signupMessage"
            width: parent.width
            timeout: root.messageTimeout
            shown: root.visible
        }

    }

}
