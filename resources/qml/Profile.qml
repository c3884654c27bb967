import QtQuick 2.15
import QtQuick.Dialogs 1.3
import "qrc:/js/ComponentFactory.js" as ComponentFactory
import "qrc:/js/Picture.js" as Picture

// The signed-in user's profile: the e-mail address, name and company, a new
// picture and the way to the web dashboard. A name or company goes to the
// service once editing finishes (Return, or the field losing the focus), and
// only when it differs from what the field showed before.
Rectangle {
    id: root

    readonly property var user: controller.userManager.user
    property alias nameField: nameField
    property alias companyField: companyField
    property alias choosePictureButton: chooseButton
    property alias fileDialog: fileDialog
    // The message of the last change the service did not take, until it is closed.
    property var failureDialog: null

    // The value the service has last been given (or, before any edit, the
    // user's own value): only a different one is sent.
    function changed(field, known) {
        return field.text !== (field.sent !== undefined ? field.sent : known);
    }

    function sendName() {
        if (root.user && root.changed(nameField, root.user.name)) {
            nameField.sent = nameField.text;
            root.user.updateName(nameField.text);
        }
    }

    // The fields as the next user meets them: following the user again,
    // whatever was typed for the last one.
    function reset() {
        nameField.sent = undefined;
        companyField.sent = undefined;
        nameField.text = Qt.binding(function() {
            return root.user ? root.user.name : "";
        });
        companyField.text = Qt.binding(function() {
            return root.user ? root.user.company : "";
        });
    }

    function showFailure(message) {
        if (root.failureDialog)
            root.failureDialog.destroy();

        var dialog = ComponentFactory.create(window, "qrc:/qml/DialogMessage.qml");
        root.failureDialog = dialog;
        if (!dialog)
            return ;

        dialog.title = "Profile";
        dialog.subtitle = message;
        dialog.closed.connect(function() {
            // The page may already be gone: it took its message with it.
            if (!root || root.failureDialog !== dialog)
                return ;

            root.failureDialog = null;
            dialog.destroy();
            // Read: the same text may be sent again. Not before, or the field
            // losing the focus to the message would send it again at once.
            nameField.sent = undefined;
            companyField.sent = undefined;
        });
        dialog.open();
    }

    function sendCompany() {
        if (root.user && root.changed(companyField, root.user.company)) {
            companyField.sent = companyField.text;
            root.user.updateCompany(companyField.text);
        }
    }

    color: "#F0EEEE"
    onActiveFocusChanged: {
        if (activeFocus)
            chooseButton.forceActiveFocus();

    }
    // What was sent belongs to the user it was sent for.
    onUserChanged: {
        nameField.sent = undefined;
        companyField.sent = undefined;
    }
    Component.onDestruction: {
        if (root.failureDialog)
            root.failureDialog.destroy();

    }

    Connections {
        function onUpdateFailed(message) {
            root.showFailure(message);
        }

        target: root.user
    }

    Item {
        id: leftColumn

        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: parent.width * 2 / 8

        ProfilePicture {
            id: picture

            objectName: "profilePicture"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 50
            width: 128
            height: 128
            name: root.user ? root.user.name : ""
            imageSource: root.user ? Picture.userPictureUrl(controller.networkManager.apiUrl, root.user.id) : ""
        }

        RoundedButton {
            id: chooseButton

            objectName: "choosePictureButton"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: picture.bottom
            anchors.topMargin: 30
            width: 150
            padding: 8
            text: "Choose Picture"
            Accessible.description: "Change your profile picture"
            onClicked: fileDialog.open()
        }

        RoundedButton {
            objectName: "openDashboardButton"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: chooseButton.bottom
            anchors.topMargin: 10
            width: 150
            padding: 8
            text: "Open Dashboard"
            color: "transparent"
            border.color: "#54565B"
            Accessible.description: "Open dashboard in web browser"
            onClicked: Qt.openUrlExternally(controller.networkManager.dashboardUrl + "/me/profile")
        }

    }

    Rectangle {
        id: separator

        anchors.left: leftColumn.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: "#E7E7EA"
    }

    Column {
        anchors.left: separator.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 40
        spacing: 20

        Text {
            text: "Profile"
            textFormat: Text.PlainText
            color: "#72777B"
            font.family: "Roboto"
            font.bold: true
            font.pixelSize: 24
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        ProfileField {
            objectName: "emailField"
            width: parent.width
            label: "EMAIL"
            text: root.user ? root.user.email : ""
            readOnly: true
            description: "Your email is" + text
        }

        ProfileField {
            id: nameField

            property var sent: undefined

            objectName: "nameField"
            width: parent.width
            label: "NAME"
            text: root.user ? root.user.name : ""
            description: "Update your user name"
            onEditingFinished: root.sendName()
        }

        ProfileField {
            id: companyField

            property var sent: undefined

            objectName: "companyField"
            width: parent.width
            label: "COMPANY"
            text: root.user ? root.user.company : ""
            description: "Update your company name"
            onEditingFinished: root.sendCompany()
        }

    }

    FileDialog {
        id: fileDialog

        title: "Please choose a file"
        folder: shortcuts.home
        selectMultiple: false
        // The native side turns the file URL into a path with the URL's own conversion.
        onAccepted: {
            if (root.user)
                root.user.upload(fileDialog.fileUrl.toString());

        }
        onRejected: fileDialog.close()
    }

}
