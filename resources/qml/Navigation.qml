import QtGraphicalEffects 1.15
import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/js/Picture.js" as Picture

// The home page's column of entries: the user's picture (the profile), then
// contacts, notifications, settings and recordings.
Rectangle {
    id: root

    // -1 profile, 0 contacts, 1 notifications, 2 settings, 3 recordings.
    property int currentIndex: 0
    property var userManager: controller.userManager
    property var notificationsManager: controller.notificationsManager

    signal select(int index)

    function changeSelect(index) {
        root.currentIndex = index;
        root.select(index);
    }

    // Gives the keyboard focus to the selected entry's button; index 0 keeps
    // the selection as it is.
    function setSelected(index) {
        if (index !== 0)
            root.currentIndex = index;

        var button = root.currentIndex === -1 ? profileButton : root.currentIndex >= 0 ? entries.itemAt(root.currentIndex) : null;
        if (button)
            button.forceActiveFocus();

    }

    color: "#F3F3F6"
    Accessible.role: Accessible.List
    Accessible.name: "Main Menu"

    Rectangle {
        id: profileButton

        objectName: "profileButton"
        width: root.width
        height: 80
        color: profileMouse.pressed ? "#04ECD5" : root.currentIndex === -1 ? "#FAFAFC" : profileMouse.containsMouse ? Qt.darker("#F3F3F6", 1.125) : "transparent"
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: "My Profile"
        Accessible.description: "My Profile"
        Accessible.onPressAction: root.changeSelect(-1)
        Keys.onSpacePressed: root.changeSelect(-1)
        Keys.onReturnPressed: root.changeSelect(-1)

        ProfilePicture {
            anchors.fill: parent
            anchors.margins: 20
            name: root.userManager.user ? root.userManager.user.name : ""
            imageSource: root.userManager.user ? Picture.userPictureUrl(controller.networkManager.apiUrl, root.userManager.user.id) : ""
            border.width: profileButton.activeFocus ? 2 : 0
            border.color: "#04ECD5"
        }

        MouseArea {
            id: profileMouse

            anchors.fill: parent
            hoverEnabled: true
            onReleased: root.changeSelect(-1)
        }

    }

    Column {
        anchors.top: profileButton.bottom
        width: root.width

        Repeater {
            id: entries

            model: [{
                "icon": "qrc:/icons/contacts.svg",
                "label": "Contacts",
                "name": "contactsButton"
            }, {
                "icon": "qrc:/icons/bell.svg",
                "label": "Notifications",
                "name": "notificationsButton"
            }, {
                "icon": "qrc:/icons/settings.svg",
                "label": "Settings",
                "name": "settingsButton"
            }, {
                "icon": "qrc:/icons/folder.svg",
                "label": "Recordings",
                "name": "recordingsButton"
            }]

            delegate: AbstractButton {
                id: entry

                required property var modelData
                required property int index
                readonly property bool selected: root.currentIndex === entry.index

                objectName: entry.modelData.name
                width: 80
                height: 80
                hoverEnabled: true
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: entry.modelData.label
                Accessible.description: entry.modelData.label
                Accessible.onPressAction: root.changeSelect(entry.index)
                Keys.onReturnPressed: root.changeSelect(entry.index)
                onReleased: root.changeSelect(entry.index)

                background: Rectangle {
                    color: entry.pressed ? "#04ECD5" : entry.hovered ? Qt.darker("#F3F3F6", 1.125) : entry.selected ? "#fafafc" : "transparent"

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: "#1A000000"
                        visible: entry.selected
                    }

                    Rectangle {
                        anchors.left: parent.left
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        width: 3
                        color: "#04ECD5"
                        visible: entry.activeFocus
                    }

                }

                contentItem: Item {
                    Icon {
                        anchors.centerIn: parent
                        width: 28
                        height: 28
                        imageSource: entry.modelData.icon
                        color: entry.selected ? "black" : "#72777B"
                        badge: entry.index === 1 ? root.notificationsManager.badge : 0
                    }

                }

                PlainToolTip {
                    visible: entry.hovered
                    text: entry.modelData.label
                }

            }

        }

    }

    Rectangle {
        // The soft shadow along the right edge.
        anchors.left: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 8

        gradient: Gradient {
            orientation: Gradient.Horizontal

            GradientStop {
                position: 0
                color: "#22000000"
            }

            GradientStop {
                position: 1
                color: "#00000000"
            }

        }

    }

}
