import QtQuick 2.15
import "qrc:/js/Picture.js" as Picture

// The home page: the navigation column on the left and, beside it, the
// selected content. For now it holds the profile page and a welcome pane;
// the contacts, notifications, settings and recordings panes come later.
Rectangle {
    id: root

    // The selected entry: -1 profile, 0 the welcome pane.
    property int currentIndex: 0
    property alias profile: profile

    function select(index) {
        root.currentIndex = index;
        if (index === -1)
            profile.forceActiveFocus();
        else
            welcome.forceActiveFocus();
    }

    color: "#F8F8FA"
    onActiveFocusChanged: {
        if (activeFocus)
            (root.currentIndex === -1 ? profileButton : homeButton).forceActiveFocus();

    }

    Rectangle {
        id: navigation

        objectName: "navigation"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.topMargin: 56
        anchors.bottom: parent.bottom
        width: 80
        color: "#F3F3F6"
        Accessible.role: Accessible.List
        Accessible.name: "Main Menu"

        Column {
            width: parent.width

            Rectangle {
                id: profileButton

                objectName: "profileButton"
                width: 80
                height: 80
                color: profileMouse.pressed ? "#04ECD5" : root.currentIndex === -1 ? "#FAFAFC" : profileMouse.containsMouse ? Qt.darker("#F3F3F6", 1.125) : "transparent"
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: "My Profile"
                Accessible.description: "My Profile"
                Accessible.onPressAction: root.select(-1)
                Keys.onSpacePressed: root.select(-1)

                ProfilePicture {
                    anchors.fill: parent
                    anchors.margins: 20
                    name: controller.userManager.user ? controller.userManager.user.name : ""
                    imageSource: controller.userManager.user ? Picture.userPictureUrl(controller.networkManager.apiUrl, controller.userManager.user.id) : ""
                    border.width: profileButton.activeFocus ? 2 : 0
                    border.color: "#04ECD5"
                }

                MouseArea {
                    id: profileMouse

                    anchors.fill: parent
                    hoverEnabled: true
                    onReleased: root.select(-1)
                }

            }

            IconButton {
                id: homeButton

                objectName: "homeButton"
                width: 80
                height: 80
                padding: 26
                border.width: 0
                radius: 0
                backgroundColor: root.currentIndex === 0 ? "#FAFAFC" : "transparent"
                imageSource: "qrc:/icons/home.svg"
                iconColor: root.currentIndex === 0 ? "black" : "#72777B"
                Accessible.name: "Home"
                Accessible.description: "Home"
                onClicked: root.select(0)
            }

        }

    }

    Item {
        id: content

        anchors.left: navigation.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 56
        anchors.bottom: parent.bottom

        FocusScope {
            id: welcome

            objectName: "welcomePane"
            anchors.fill: parent
            visible: root.currentIndex === 0

            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 560)
                spacing: 12

                Text {
                    objectName: "welcomeText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Welcome, " + (controller.userManager.user ? controller.userManager.user.name : "")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "#72777B"
                    font.family: "Roboto"
                    font.weight: Font.Light
                    font.pixelSize: 36
                }

                TextLabel {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    text: "Choose your picture at the top left to edit your profile."
                }

            }

        }

        Profile {
            id: profile

            objectName: "profilePage"
            anchors.fill: parent
            visible: root.currentIndex === -1
        }

    }

}
