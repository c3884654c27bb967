import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/js/ComponentFactory.js" as ComponentFactory
import "qrc:/js/Picture.js" as Picture

// The contacts pane: search by name, invite a friend by e-mail, queue a
// contact for the next session, delete a contact. It plays the presence
// sounds while no session is active, whether it is shown or not.
FocusScope {
    id: root

    property var contactManager: controller.contactManager
    property var sessionManager: controller.sessionManager
    property var audioPlayer: controller.kernel.audioPlayer
    // The answer to the last contact request, until it is closed, and the
    // function that releases it.
    property var resultDialog: null
    property var releaseResult: null

    function inviteFriend() {
        var dialog = ComponentFactory.create(window, "qrc:/qml/DialogInput.qml");
        if (!dialog)
            return ;

        dialog.title = "Invite a friend";
        dialog.placeholderText = "enter friend email address";
        dialog.description = "invite a friend by typing his email address";
        var manager = root.contactManager;
        dialog.accepted.connect(function() {
            manager.sendContactRequest(dialog.inputText);
        });
        dialog.open();
    }

    function confirmDelete(contact) {
        var dialog = ComponentFactory.create(window, "qrc:/qml/DialogConfirmation.qml");
        if (!dialog)
            return ;

        var userId = String(contact.user.id);
        dialog.title = "Delete Contact";
        dialog.subtitle = "Are you sure you want to delete " + contact.user.email + " from your contacts?";
        dialog.confirmButtonColor = "red";
        var manager = root.contactManager;
        dialog.accepted.connect(function() {
            manager.deleteContact(userId);
        });
        dialog.open();
    }

    // The pane as the next user meets it: no search left over.
    function reset() {
        search.text = "";
    }

    function showResult(message) {
        // One answer at a time; each is released when it closes.
        if (root.releaseResult)
            root.releaseResult();

        var dialog = ComponentFactory.create(window, "qrc:/qml/DialogMessage.qml");
        if (!dialog)
            return ;

        dialog.title = "Invite a friend";
        dialog.subtitle = message;
        // Once only: a dialog being destroyed still reports that it closed.
        var released = false;
        var release = function release() {
            if (released)
                return ;

            released = true;
            if (root && root.releaseResult === release) {
                root.releaseResult = null;
                root.resultDialog = null;
            }
            dialog.destroy();
        };
        dialog.closed.connect(release);
        root.resultDialog = dialog;
        root.releaseResult = release;
        dialog.open();
        dialog.forceActiveFocus();
    }

    Accessible.role: Accessible.Grouping
    Accessible.name: "Contacts"
    onActiveFocusChanged: {
        if (activeFocus && list.count > 0) {
            list.currentIndex = 0;
            list.currentItem.forceActiveFocus();
        }
    }
    Component.onDestruction: {
        if (root.releaseResult)
            root.releaseResult();

    }

    Connections {
        function onContactPresenceChanged(status) {
            if (root.sessionManager.activeSession)
                return ;

            var sound = status === "online" ? "qrc:/sounds/in-sound.wav" : status === "offline" ? "qrc:/sounds/out-sound.wav" : "";
            if (sound !== "")
                root.audioPlayer.play(sound, controller.settingsManager.notificationsVolume, 1);

        }

        function onContactRequestResult(message) {
            root.showResult(message);
        }

        target: root.contactManager
    }

    Item {
        id: searchBar

        anchors.left: parent.left
        anchors.right: parent.right
        height: 80

        Rectangle {
            anchors.fill: parent
            anchors.margins: 20
            radius: 4
            color: "#F3F3F6"
            border.width: search.activeFocus ? 1 : 0
            border.color: "#04ECD5"

            Icon {
                id: searchIcon

                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                imageSource: "qrc:/icons/search.svg"
                color: "#878F9D"
            }

            TextInput {
                id: search

                objectName: "contactsSearch"
                anchors.left: searchIcon.right
                anchors.leftMargin: 8
                anchors.right: addContact.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                clip: true
                color: "#54565B"
                selectByMouse: true
                activeFocusOnTab: true
                font.family: "Roboto"
                font.pixelSize: 14
                Accessible.role: Accessible.EditableText
                Accessible.name: "Search"
                Accessible.description: "Filter contacts list by name."
                onTextChanged: root.contactManager.filterBy(search.text)

                Text {
                    anchors.fill: parent
                    verticalAlignment: Text.AlignVCenter
                    text: "Search"
                    textFormat: Text.PlainText
                    color: "#aaa"
                    font: search.font
                    visible: search.text.length === 0
                }

            }

            Icon {
                id: addContact

                objectName: "addContactButton"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                clickable: true
                imageSource: "qrc:/icons/add_user.svg"
                color: "#54565B"
                Accessible.name: "Add new contact"
                Accessible.description: "Add new contact"
                onClicked: root.inviteFriend()
            }

        }

    }

    ListView {
        id: list

        objectName: "contactsList"
        anchors.top: searchBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        keyNavigationEnabled: true
        model: root.contactManager.contacts
        Accessible.role: Accessible.List
        Accessible.name: "Contacts List"

        ScrollBar.vertical: ScrollBar {
        }

        delegate: AbstractButton {
            id: row

            required property var modelData
            required property int index
            readonly property bool showDetails: row.hovered || row.activeFocus
            readonly property string contactName: row.modelData.user.name || ""

            objectName: "contactRow" + row.index
            width: ListView.view.width
            height: 80
            hoverEnabled: true
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: row.contactName
            Accessible.description: "Add " + row.contactName + " to queue. Press backspace to delete this contact."
            Accessible.onPressAction: root.sessionManager.addToQueue(row.modelData)
            Keys.onReturnPressed: root.sessionManager.addToQueue(row.modelData)
            Keys.onPressed: {
                if (event.key === Qt.Key_Backspace) {
                    event.accepted = true;
                    root.confirmDelete(row.modelData);
                }
            }
            onClicked: root.sessionManager.addToQueue(row.modelData)

            background: Rectangle {
                color: row.pressed ? "#04ECD5" : row.hovered ? Qt.darker("#F3F3F6", 1.125) : "transparent"

                Rectangle {
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: 3
                    color: "#04ECD5"
                    visible: row.activeFocus
                }

            }

            contentItem: Item {
                ProfilePicture {
                    id: picture

                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    anchors.margins: 15
                    width: height
                    name: row.contactName
                    imageSource: Picture.userPictureUrl(controller.networkManager.apiUrl, String(row.modelData.user.id || ""))
                    showStatus: true
                    online: row.modelData.presence === "online"
                    inSession: !!row.modelData.inSession
                }

                Text {
                    objectName: "contactName"
                    anchors.left: picture.right
                    anchors.leftMargin: 5
                    anchors.right: deleteButton.visible ? deleteButton.left : parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.verticalCenterOffset: row.showDetails ? -10 : 0
                    text: row.contactName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: row.pressed ? "black" : "#72777B"
                    font.family: "Roboto"
                    font.pixelSize: 16
                }

                Text {
                    anchors.left: picture.right
                    anchors.leftMargin: 5
                    anchors.right: deleteButton.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.verticalCenterOffset: 10
                    visible: row.showDetails
                    text: row.modelData.user.email || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "#72777B"
                    font.family: "Roboto"
                    font.pixelSize: 12
                }

                IconButton {
                    id: deleteButton

                    objectName: "deleteContactButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 15
                    anchors.verticalCenter: parent.verticalCenter
                    width: 36
                    height: 36
                    visible: row.showDetails || deleteButton.activeFocus
                    border.width: 0
                    padding: 8
                    imageSource: "qrc:/icons/trash.svg"
                    iconColor: deleteButton.hovered ? "red" : "#878F9D"
                    Accessible.name: "Delete " + row.contactName + " from your contacts"
                    Accessible.description: "Delete " + row.contactName + " from your contacts"
                    onClicked: root.confirmDelete(row.modelData)

                    PlainToolTip {
                        visible: deleteButton.hovered
                        timeout: -1
                        text: "Delete"
                    }

                }

            }

        }

    }

    Text {
        anchors.centerIn: list
        visible: list.count === 0
        text: "You have no contacts"
        textFormat: Text.PlainText
        color: "#72777B"
        font.family: "Roboto"
        font.pixelSize: 12
    }

}
