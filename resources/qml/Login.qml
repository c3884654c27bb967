import QtQuick 2.15

// The sign-in page: one box with the sign-in, sign-up and recovery forms, the
// link to the terms and a bottom bar that switches between signing in and
// signing up. The page never changes pages itself: the main view does when a
// user arrives.
Rectangle {
    id: root

    // How long the forms show a message (the tests shorten it).
    property int messageTimeout: 10000
    property alias signinForm: signinForm
    property alias signupForm: signupForm
    property alias recoverForm: recoverForm

    function openTerms() {
        Qt.openUrlExternally(controller.networkManager.websiteUrl + "/terms-and-conditions");
    }

    color: "#54565B"
    state: "signin"
    onActiveFocusChanged: {
        if (activeFocus)
            scope.forceActiveFocus();

    }
    states: [
        State {
            name: "signin"
        },
        State {
            name: "signup"
        },
        State {
            name: "recover"
        }
    ]

    FocusScope {
        id: scope

        anchors.fill: parent
        focus: true

        // A soft shade towards the bottom bar.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: bottomBar.top

            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: "transparent"
                }

                GradientStop {
                    position: 0.75
                    color: "transparent"
                }

                GradientStop {
                    position: 1
                    color: Qt.darker("#43474B")
                }

            }

        }

        Icon {
            objectName: "loginLogo"
            x: 24
            y: 24
            width: 259
            height: 28
            color: "white"
            imageSource: "qrc:/images/logo.svg"
            Accessible.name: "Tarvane"
        }

        Rectangle {
            id: box

            objectName: "loginBox"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -bottomBar.height / 2
            width: 270
            height: 250
            radius: 8
            color: "#54565B"
            border.width: 2
            border.color: Qt.lighter("#595B60")

            Item {
                anchors.fill: parent
                anchors.margins: 20

                LoginSignin {
                    id: signinForm

                    objectName: "signinForm"
                    anchors.fill: parent
                    visible: root.state === "signin"
                    focus: visible
                    messageTimeout: root.messageTimeout
                    onRecoverRequested: root.state = "recover"
                }

                LoginSignup {
                    id: signupForm

                    objectName: "signupForm"
                    anchors.fill: parent
                    visible: root.state === "signup"
                    focus: visible
                    messageTimeout: root.messageTimeout
                }

                LoginRecover {
                    id: recoverForm

                    objectName: "recoverForm"
                    anchors.fill: parent
                    visible: root.state === "recover"
                    focus: visible
                    messageTimeout: root.messageTimeout
                }

            }

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.verticalCenter: parent.top
                width: 100
                height: 50
                color: root.color

                Text {
                    objectName: "boxTitle"
                    anchors.centerIn: parent
                    text: root.state === "signup" ? "Sign Up" : root.state === "recover" ? "Recover" : "Sign In"
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: "Roboto"
                    font.bold: true
                    font.pixelSize: 22
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

            }

        }

        Row {
            anchors.top: box.bottom
            anchors.topMargin: 10
            anchors.horizontalCenter: box.horizontalCenter
            height: 20
            spacing: 5

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "By signing up you agree to the"
                textFormat: Text.PlainText
                color: "white"
                font.family: "Roboto"
                font.pixelSize: 12
            }

            Text {
                id: termsLink

                objectName: "termsLink"
                anchors.verticalCenter: parent.verticalCenter
                text: "Terms And Conditions"
                textFormat: Text.PlainText
                color: termsMouse.containsMouse || activeFocus ? "#04ECD5" : "white"
                font.family: "Roboto"
                font.pixelSize: 12
                font.underline: true
                activeFocusOnTab: true
                Accessible.role: Accessible.Link
                Accessible.name: text
                Accessible.onPressAction: root.openTerms()
                Keys.onSpacePressed: root.openTerms()
                Keys.onReturnPressed: root.openTerms()

                MouseArea {
                    id: termsMouse

                    anchors.fill: parent
                    anchors.margins: -4
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.openTerms()
                }

            }

        }

        Rectangle {
            id: bottomBar

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 80
            color: "#43474B"

            Text {
                objectName: "bottomLine"
                anchors.left: parent.left
                anchors.leftMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                text: root.state === "signin" ? "Don't have an account?" : "Already have an account?"
                textFormat: Text.PlainText
                color: "white"
                font.family: "Roboto"
                font.bold: true
                font.pixelSize: 22
            }

            RoundedButton {
                objectName: "switchButton"
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                width: 102
                height: 40
                radius: 4
                color: "#393C3F"
                border.color: "#393C3F"
                hoveredColor: Qt.darker("#393C3F")
                pressedColor: "white"
                textColor: "white"
                text: root.state === "signin" ? "Signup" : "Signin"
                Accessible.description: text
                onClicked: root.state = root.state === "signin" ? "signup" : "signin"
            }

        }

    }

}
