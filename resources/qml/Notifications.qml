import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/js/Markup.js" as Markup
import "qrc:/js/Picture.js" as Picture
import "qrc:/js/Time.js" as Time

// The notifications pane: contact requests received and accepted, missed
// calls. Hiding it marks everything seen.
Rectangle {
    id: root

    property var notificationsManager: controller.notificationsManager
    property var contactManager: controller.contactManager
    // The clock the ages are told by (milliseconds since the epoch), and the
    // time they were last told at: read again about once a minute while the
    // pane is shown, so that "0 minutes ago" does not stay.
    property var clock: function() {
        return Date.now();
    }
    property double now: root.clock()
    property alias ageTimer: ageTimer

    // The user a notification is about: {name, id}.
    function userOf(notification) {
        var invite = notification["invite"];
        if (invite && notification["type"] === "invite:accepted" && invite["to"])
            return {
            "name": String(invite["to"]["name"] || ""),
            "id": String(invite["to"]["id"] || "")
        };

        if (invite && notification["type"] === "invite:received" && invite["from"])
            return {
            "name": String(invite["from"]["name"] || ""),
            "id": String(invite["from"]["id"] || "")
        };

        var contact = notification["contact"];
        if (contact)
            return {
            "name": String((contact["contact"] && contact["contact"]["name"]) || ""),
            "id": String(contact["contact_id"] || "")
        };

        return {
            "name": "",
            "id": ""
        };
    }

    // The rich title and the accessible description of a notification; the
    // name is escaped, so whatever it holds shows as written.
    function textsOf(type, status, name) {
        var bold = "<b>" + Markup.escape(name) + "</b>";
        if (type === "invite:accepted" && status === "completed")
            return {
            "title": "Contact request accepted by " + bold,
            "description": name + " has accepted your contact request"
        };

        if (type === "invite:received" && status === "pending")
            return {
            "title": "Received contact request from " + bold,
            "description": "You have received a contact request from " + name
        };

        if (type === "invite:received" && status === "completed")
            return {
            "title": "Accepted contact request from " + bold,
            "description": "You have accepted the contact request from " + name
        };

        if (type === "session:missed" && status === "completed")
            return {
            "title": "Missed call from " + bold,
            "description": "You have missed a call from " + name
        };

        return {
            "title": "",
            "description": ""
        };
    }

    color: "#F9F9FC"
    activeFocusOnTab: false
    Accessible.role: Accessible.Grouping
    Accessible.name: "Notifications"
    Accessible.description: "Check for contact invites, missed calls and other notifications"
    onVisibleChanged: {
        if (visible)
            root.now = root.clock();

        if (!visible && root.notificationsManager.badge !== 0)
            root.notificationsManager.markNotificationsAsSeen();

    }
    onActiveFocusChanged: {
        if (activeFocus && list.count > 0) {
            list.currentIndex = 0;
            list.currentItem.forceActiveFocus();
        }
    }

    Timer {
        id: ageTimer

        interval: 60000
        repeat: true
        running: root.visible
        onTriggered: root.now = root.clock()
    }

    // A new list is told at the time it came, never ahead of its own rows.
    Connections {
        function onNotificationsChanged() {
            root.now = root.clock();
        }

        target: root.notificationsManager
    }

    Text {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 20
        text: "Notifications"
        textFormat: Text.PlainText
        color: "#54565B"
        font.family: "Roboto"
        font.bold: true
        font.pixelSize: 24
    }

    ListView {
        id: list

        objectName: "notificationsList"
        anchors.fill: parent
        anchors.topMargin: 80
        clip: true
        keyNavigationEnabled: true
        model: root.notificationsManager.notifications
        Accessible.role: Accessible.List
        Accessible.name: "Notifications List"

        ScrollBar.vertical: ScrollBar {
            policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            contentItem: Rectangle {
                implicitWidth: 8
                radius: 4
                color: "#D8D8D8"
            }

        }

        delegate: FocusScope {
            id: row

            required property var modelData
            required property int index
            readonly property string type: String(row.modelData["type"] || "")
            readonly property string status: String(row.modelData["status"] || "")
            readonly property bool pendingInvite: row.type === "invite:received" && row.status === "pending"
            readonly property var user: root.userOf(row.modelData)
            readonly property var texts: root.textsOf(row.type, row.status, row.user.name)
            readonly property string since: row.texts.title !== "" ? Time.since(row.modelData["created_at"], root.now) : ""

            objectName: "notificationRow" + row.index
            width: ListView.view.width
            height: row.pendingInvite ? 130 : 80
            activeFocusOnTab: true
            Accessible.role: Accessible.ListItem
            Accessible.name: (row.modelData["invite"] ? "Invite" : "Notification ") + " on " + row.since
            Accessible.description: row.texts.description

            Rectangle {
                anchors.fill: parent
                color: row.modelData["seen"] ? "transparent" : "#B8FDF7"
                border.width: row.activeFocus ? 1 : 0
                border.color: "#04ECD5"
            }

            ProfilePicture {
                id: picture

                anchors.left: parent.left
                anchors.top: parent.top
                anchors.margins: 15
                width: 50
                height: 50
                name: row.user.name
                imageSource: Picture.userPictureUrl(controller.networkManager.apiUrl, row.user.id)
            }

            Column {
                anchors.left: picture.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.rightMargin: 15
                anchors.top: parent.top
                anchors.topMargin: 15
                spacing: 6

                Text {
                    objectName: "notificationTitle"
                    width: parent.width
                    text: row.texts.title
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                    color: "#72777B"
                    font.family: "Roboto"
                    font.pixelSize: 14
                }

                Row {
                    spacing: 6

                    Rectangle {
                        objectName: "notificationBadge"
                        width: 20
                        height: 20
                        radius: 10
                        color: row.type.indexOf("invite:") === 0 ? "#00D0BA" : "red"

                        Icon {
                            anchors.centerIn: parent
                            width: 12
                            height: 12
                            imageSource: row.type.indexOf("invite:") === 0 ? "qrc:/icons/contacts.svg" : "qrc:/icons/microphone.svg"
                            color: row.type.indexOf("invite:") === 0 ? "black" : "white"
                        }

                    }

                    Text {
                        objectName: "notificationDate"
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.since
                        textFormat: Text.PlainText
                        color: "#AAABAD"
                        font.family: "Roboto"
                        font.pixelSize: 12
                    }

                }

                Row {
                    visible: row.pendingInvite
                    spacing: 10
                    topPadding: 4

                    IconButton {
                        id: rejectButton

                        objectName: "rejectRequestButton"
                        width: 28
                        height: 28
                        padding: 7
                        border.width: 0
                        radius: 4
                        imageSource: "qrc:/icons/cross.svg"
                        iconColor: "#54565B"
                        backgroundColor: "#E6E6E9"
                        Accessible.name: "Reject contact request from" + row.user.name
                        Accessible.description: "Reject contact request from" + row.user.name
                        onClicked: root.contactManager.deleteContact(row.user.id)

                        background: Rectangle {
                            radius: 4
                            color: rejectButton.hovered || rejectButton.pressed ? "white" : "#E6E6E9"
                            border.width: rejectButton.visualFocus ? 1 : 0
                            border.color: "#04ECD5"
                        }

                    }

                    AbstractButton {
                        id: acceptButton

                        objectName: "acceptRequestButton"
                        width: 100
                        height: 28
                        hoverEnabled: true
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: "Accept contact request from" + row.user.name
                        Accessible.description: "Accept contact request from" + row.user.name
                        Accessible.onPressAction: acceptButton.clicked()
                        Keys.onReturnPressed: acceptButton.clicked()
                        onClicked: root.contactManager.acceptContactRequest(String(row.modelData["invite"]["id"]))

                        background: Rectangle {
                            radius: 4
                            color: acceptButton.pressed ? Qt.darker("#00EDD0", 1.1) : "#00EDD0"
                            border.width: acceptButton.visualFocus ? 1 : 0
                            border.color: "#54565B"
                        }

                        contentItem: Row {
                            spacing: 6
                            leftPadding: 14

                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 14
                                height: 14
                                imageSource: "qrc:/icons/check.svg"
                                color: "black"
                            }

                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "ACCEPT"
                                textFormat: Text.PlainText
                                color: "black"
                                font.family: "Roboto Mono"
                                font.pixelSize: 12
                            }

                        }

                    }

                }

            }

        }

    }

    Text {
        anchors.centerIn: list
        visible: list.count === 0
        text: "You have no notifications"
        textFormat: Text.PlainText
        color: "#72777B"
        font.family: "Roboto"
        font.pixelSize: 12
    }

}
