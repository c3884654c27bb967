import QtGraphicalEffects 1.15
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "qrc:/js/Picture.js" as Picture

// Another user invites the signed-in user into a session: answer with audio,
// with video (when the invitation offers it) or reject. Escape rejects.
// However it is answered, it destroys itself. It rings from its creation until
// it is answered or destroyed.
Dialog {
    id: root

    property string callerId
    property string callerName
    property string sessionName
    property bool video: true
    property color rejectButtonColor: "#F3F3F6"
    property color acceptButtonColor: "#04ECD5"
    property var audioPlayer: controller.kernel.audioPlayer
    property var settingsManager: controller.settingsManager
    // The ringtone started at creation: the one to stop, even when the
    // setting changes meanwhile.
    property string ringtone: ""
    property bool ringing: false

    signal accept(var video)

    // Stops this dialog's ringtone, once: a later call does nothing, so a
    // dialog destroyed after a newer one began ringing cannot silence it.
    function stopRinging() {
        if (!root.ringing)
            return ;

        root.ringing = false;
        root.audioPlayer.stop(root.ringtone);
    }

    function confirm(withVideo) {
        root.stopRinging();
        root.accept(withVideo);
        root.destroy();
    }

    anchors.centerIn: parent
    width: 320
    height: 330
    modal: true
    focus: true
    visible: false
    closePolicy: Popup.CloseOnEscape
    padding: 20
    onRejected: {
        root.stopRinging();
        root.destroy();
    }
    onVisibleChanged: {
        if (root.settingsManager.notificateSessionInvitation)
            controller.postNotification("Tarvane", root.callerName + " is inviting for " + (root.video ? "a video" : "an audio") + " session");

        if (visible)
            audioButton.forceActiveFocus();

    }
    Component.onCompleted: {
        root.ringtone = root.settingsManager.ringtone;
        root.ringing = true;
        root.audioPlayer.play(root.ringtone, root.settingsManager.notificationsVolume, 15);
    }
    Component.onDestruction: root.stopRinging()

    header: Item {
    }

    background: Rectangle {
        color: "#242426"
        radius: 4
        border.width: 0
        layer.enabled: true

        layer.effect: DropShadow {
            verticalOffset: 2
            radius: 12
            samples: 25
            color: "#22000000"
            transparentBorder: true
        }

    }

    contentItem: Column {
        spacing: 10

        ProfilePicture {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 128
            height: 128
            padding: 10
            name: root.callerName
            imageSource: Picture.userPictureUrl(controller.networkManager.apiUrl, root.callerId)
        }

        Text {
            objectName: "callerName"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.callerName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "white"
            font.family: "Roboto"
            font.bold: true
            font.pixelSize: 18
        }

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "is calling you"
            textFormat: Text.PlainText
            color: "white"
            font.family: "Roboto"
            font.pixelSize: 14
        }

    }

    footer: Rectangle {
        implicitHeight: 68
        color: "#242426"
        radius: 4

        RowLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 12

            IconButton {
                objectName: "rejectButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                padding: 4
                border.width: 0
                backgroundColor: "#FF2C3E"
                iconColor: "white"
                imageSource: "qrc:/icons/end-call.svg"
                Accessible.name: "Reject call from " + root.callerName
                onClicked: root.reject()
            }

            IconButton {
                id: audioButton

                objectName: "acceptAudioButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                padding: 10
                border.width: 0
                backgroundColor: "#00EDD0"
                iconColor: "black"
                imageSource: "qrc:/icons/microphone.svg"
                Accessible.name: "Accept audio call from " + root.callerName
                onClicked: root.confirm(false)
            }

            IconButton {
                objectName: "acceptVideoButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                visible: root.video
                padding: 4
                border.width: 0
                backgroundColor: "#00EDD0"
                iconColor: "black"
                imageSource: "qrc:/icons/camera-on.svg"
                Accessible.name: "Accept video call from " + root.callerName
                onClicked: root.confirm(true)
            }

        }

    }

}
