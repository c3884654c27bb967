import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/js/Picture.js" as Picture

// The contacts queued for the next session, its title, and the two buttons
// that start it as an audio or a video session.
FocusScope {
    id: root

    property var sessionManager: controller.sessionManager
    property var participantsNames: []
    readonly property string namesText: root.participantsNames.join(", ")
    readonly property bool canStart: title.text.length > 0 && root.queueCount > 0
    readonly property int queueCount: root.sessionManager.queueModel ? root.sessionManager.queueModel.length : 0
    // Whether the user typed the title: until then it is the default one,
    // told by the clock whenever the queue is shown.
    property bool titleTyped: false
    property var clock: function() {
        return new Date();
    }
    property alias title: title

    function defaultTitle() {
        return root.clock().toLocaleDateString(Qt.locale("en_US"), "'Session' on a dddd");
    }

    // The queue as the next user meets it: the default title.
    function reset() {
        root.titleTyped = false;
        title.text = root.defaultTitle();
    }

    function updateNames() {
        var names = [];
        var queue = root.sessionManager.queueModel || [];
        for (var i = 0; i < queue.length; ++i) {
            names.push(String(queue[i].user.name || ""));
        }
        root.participantsNames = names;
    }

    implicitHeight: column.implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: "Queue"
    Accessible.description: "Allows to edit and start a session with selected participants"
    onActiveFocusChanged: {
        if (activeFocus)
            audioButton.forceActiveFocus();

    }
    Component.onCompleted: {
        root.updateNames();
        title.text = root.defaultTitle();
    }
    onVisibleChanged: {
        if (visible && !root.titleTyped)
            title.text = root.defaultTitle();

    }

    Connections {
        function onQueueModelChanged() {
            root.updateNames();
        }

        target: root.sessionManager
    }

    Column {
        id: column

        width: parent.width
        spacing: 40

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Session Participants"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "#72777B"
            font.family: "Roboto"
            font.weight: Font.Light
            font.pixelSize: 44
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10

            Repeater {
                model: root.sessionManager.queueModel

                delegate: ProfilePicture {
                    id: queued

                    required property var modelData
                    required property int index

                    objectName: "queuedContact" + queued.index
                    width: 56
                    height: 56
                    name: String(queued.modelData.user.name || "")
                    imageSource: Picture.userPictureUrl(controller.networkManager.apiUrl, String(queued.modelData.user.id || ""))
                    showStatus: true
                    online: queued.modelData.presence === "online"
                    showRemove: true
                    onRemove: root.sessionManager.removeFromQueue(queued.modelData)
                }

            }

        }

        TextField {
            id: title

            objectName: "sessionTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.max(300, Math.min(parent.width, 420))
            height: 40
            horizontalAlignment: Text.AlignHCenter
            placeholderText: "Session Title"
            selectByMouse: true
            color: "#878F9D"
            font.family: "Roboto"
            font.pixelSize: 16
            Accessible.name: "Session Title"
            Accessible.description: "Edit session title"
            onTextEdited: root.titleTyped = true

            background: Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: title.activeFocus ? 2 : 1
                color: title.activeFocus ? "#04ECD5" : "#878F9D"
            }

        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10

            RoundedButton {
                id: audioButton

                objectName: "audioSessionButton"
                text: "AUDIO SESSION"
                enabled: root.canStart
                Accessible.description: "Press to start audio session with " + root.namesText
                onClicked: root.sessionManager.createSession(title.text, {
                    "video": false
                })
            }

            RoundedButton {
                objectName: "videoSessionButton"
                text: "VIDEO SESSION"
                enabled: root.canStart
                Accessible.description: "Press to start video session with " + root.namesText
                onClicked: root.sessionManager.createSession(title.text, {
                    "video": true
                })
            }

        }

    }

}
