import QtQuick 2.15
import "qrc:/js/ComponentFactory.js" as ComponentFactory
import "qrc:/js/Picture.js" as Picture

// Shown while nobody is queued: a greeting and the way to invite a friend.
FocusScope {
    id: root

    property var userManager: controller.userManager
    property var contactManager: controller.contactManager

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

    implicitHeight: column.implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: "Welcome"
    Accessible.description: "Choose from your contacts or invite friends to start a session"
    onActiveFocusChanged: {
        if (activeFocus)
            inviteButton.forceActiveFocus();

    }

    Column {
        id: column

        width: parent.width
        spacing: 32

        Text {
            objectName: "welcomeText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Welcome, " + (root.userManager.user ? root.userManager.user.name : "")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "#72777B"
            font.family: "Roboto"
            font.weight: Font.Light
            font.pixelSize: 36
        }

        ProfilePicture {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 128
            height: 128
            name: root.userManager.user ? root.userManager.user.name : ""
            imageSource: root.userManager.user ? Picture.userPictureUrl(controller.networkManager.apiUrl, root.userManager.user.id) : ""
        }

        TextLabel {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 14
            text: "Add participants from your contact list"
        }

        RoundedButton {
            id: inviteButton

            objectName: "inviteFriendButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "INVITE A FRIEND"
            onClicked: root.inviteFriend()
        }

    }

}
