import QtMultimedia 5.15
import QtQuick 2.15
import QtQuick.Controls 2.15
import Tarvane 2.0
import "qrc:/js/ComponentFactory.js" as ComponentFactory
import "qrc:/js/Picture.js" as Picture

// The page of a running session: a video tile for the own picture and one per
// participant, the top and bottom bars (hidden after a while without pointer
// movement), the mixer, the recording box and the screen chooser. Its
// connections to the session manager (the calling sound, the resets at a
// session start) work whether or not it is shown.
Rectangle {
    id: root

    property bool showBars: true
    property bool showScreenChooser: false
    property int selectedScreenIndex: 0
    property var sessionManager: controller.sessionManager
    property var recordingManager: controller.recordingManager
    property var settingsManager: controller.settingsManager
    property var contactManager: controller.contactManager
    property var audioPlayer: controller.kernel.audioPlayer
    property var fullscreen: controller
    property bool accessibilityEnabled: controller.accessibilityEnabled
    property string apiUrl: controller.networkManager.apiUrl
    readonly property var self: root.sessionManager.self
    readonly property var availableScreens: root.self ? root.self.videoProvider.screens : null
    readonly property int screenCount: root.availableScreens ? root.availableScreens.length : 0
    readonly property var participants: root.sessionManager.participantsModel
    readonly property int participantCount: root.participants ? root.participants.length : 0
    readonly property bool cameraShown: root.sessionManager.videoEnabled && root.sessionManager.videoSource === 0
    readonly property bool screenShared: root.sessionManager.videoEnabled && root.sessionManager.videoSource === 1
    // -1 shows every tile, 0 only the own one, k only the k-th participant's.
    property int maximizedParticipant: -1
    readonly property int visibleTileCount: root.maximizedParticipant === -1 ? 1 + root.participantCount : 1
    readonly property string title: {
        if (root.sessionManager.calling)
            return "Calling...";

        var session = root.sessionManager.session;
        var sessionTitle = session && session["session_title"] !== undefined && session["session_title"] !== null ? String(session["session_title"]) : "";
        if (root.sessionManager.activeSession && sessionTitle !== "")
            return sessionTitle + " (" + root.sessionManager.elapsed + ")";

        return "Establishing connection...";
    }
    property alias mixerOpen: mixerButton.checked
    property alias autoHideTimer: autoHide

    function shareScreen() {
        root.sessionManager.videoStop();
        root.sessionManager.videoSource = 1;
        root.self.videoProvider.screenIndex = root.selectedScreenIndex;
        root.sessionManager.videoStart();
        root.showScreenChooser = false;
    }

    function toggleCamera() {
        if (root.cameraShown) {
            root.sessionManager.videoStop();
            return ;
        }
        root.sessionManager.videoStop();
        root.sessionManager.videoSource = 0;
        root.sessionManager.videoStart();
    }

    function toggleScreenShare() {
        if (root.screenShared)
            root.sessionManager.videoStop();
        else if (root.screenCount === 1)
            root.shareScreen();
        else
            root.showScreenChooser = !root.showScreenChooser;
    }

    // The own picture goes into the MP4 file only while the camera shows it:
    // a shared screen or a camera that is off records no video. Stopping ends
    // a running video recording even when "Record video" was turned off
    // meanwhile, so that its file is closed.
    function toggleRecording() {
        var recording = !root.recordingManager.recording;
        root.recordingManager.recording = recording;
        if (!root.self)
            return ;

        var provider = root.self.videoProvider;
        if (root.settingsManager.recordVideo)
            provider.recording = root.recordingManager.recording && root.cameraShown;
        else if (!root.recordingManager.recording && provider.recording)
            provider.recording = false;
    }

    function invite() {
        var dialog = ComponentFactory.create(window, "qrc:/qml/DialogContacts.qml");
        if (!dialog)
            return ;

        var manager = root.sessionManager;
        dialog.title = "Invite a friend to session";
        dialog.buttonOk = "INVITE";
        dialog.model = root.contactManager.contactsWithoutSessionParticipants;
        dialog.accepted.connect(function() {
            manager.inviteContactToSession(dialog.selectedContact);
        });
        dialog.visible = true;
    }

    function openSettings() {
        var dialog = settingsDialog.createObject(window);
        if (dialog)
            dialog.open();

    }

    function toggleMaximized(index) {
        root.maximizedParticipant = root.maximizedParticipant === index ? -1 : index;
    }

    color: "#424242"
    onActiveFocusChanged: {
        if (activeFocus)
            leaveButton.forceActiveFocus();

    }

    Connections {
        function onParticipantsModelChanged() {
            root.maximizedParticipant = -1;
        }

        function onCallingChanged() {
            if (root.sessionManager.calling)
                root.audioPlayer.play("qrc:/sounds/calling-sound.wav", root.settingsManager.notificationsVolume);
            else
                root.audioPlayer.stop("qrc:/sounds/calling-sound.wav");
        }

        function onSessionStarted() {
            root.showScreenChooser = false;
            root.selectedScreenIndex = 0;
        }

        target: root.sessionManager
    }

    Timer {
        id: autoHide

        objectName: "autoHideTimer"
        interval: 5000
        repeat: true
        running: root.sessionManager.activeSession
        onTriggered: {
            if (root.participantCount > 0 && root.settingsManager.autoHide && !root.accessibilityEnabled)
                root.showBars = false;

        }
    }

    Row {
        objectName: "tiles"
        anchors.fill: parent

        // The own tile.
        Item {
            id: ownTile

            objectName: "tile0"
            width: root.width / root.visibleTileCount
            height: parent.height
            visible: root.maximizedParticipant === -1 || root.maximizedParticipant === 0

            ProfilePicture {
                id: ownPicture

                anchors.centerIn: parent
                padding: 10
                name: root.self ? String(root.self.name || "") : ""
                imageSource: root.self ? Picture.userPictureUrl(root.apiUrl, String(root.self.id || "")) : ""
            }

            Text {
                objectName: "screenSharedText"
                anchors.top: ownPicture.bottom
                anchors.topMargin: 20
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.screenShared
                text: "Your screen is currently being shared"
                textFormat: Text.PlainText
                color: "white"
                font.family: "Roboto"
                font.pixelSize: 14

                SequentialAnimation on opacity {
                    running: root.screenShared
                    loops: Animation.Infinite

                    NumberAnimation {
                        from: 0.5
                        to: 1
                        duration: 1000
                    }

                    NumberAnimation {
                        from: 1
                        to: 0.5
                        duration: 1000
                    }

                }

            }

            VideoOutput {
                objectName: "ownVideo"
                anchors.fill: parent
                visible: root.cameraShown
                source: root.cameraShown && root.self ? root.self.videoProvider : null
                orientation: root.self ? root.self.videoProvider.rotation : 0
                fillMode: ownAspect.checked ? VideoOutput.PreserveAspectCrop : VideoOutput.PreserveAspectFit

                TileOptions {
                    objectName: "ownOptions"
                    width: 84
                    visible: root.participantCount > 0 && root.showBars
                    topMargin: root.showBars ? 100 : 20

                    TileButton {
                        id: ownAspect

                        objectName: "ownAspectButton"
                        imageSource: "qrc:/icons/aspect-fit.svg"
                        checkable: true
                        checked: true
                        enabled: ownTile.visible
                        iconColor: checked ? "white" : "#7E7985"
                        Accessible.description: checked ? "Stretch screen" : "Fit screen"
                    }

                    TileButton {
                        objectName: "ownMaximizeButton"
                        imageSource: root.maximizedParticipant === 0 ? "qrc:/icons/minimize.svg" : "qrc:/icons/maximize.svg"
                        enabled: ownTile.visible
                        onClicked: root.toggleMaximized(0)
                    }

                }

            }

        }

        Repeater {
            model: root.participants

            Item {
                id: tile

                required property var modelData
                required property int index
                readonly property int tileIndex: index + 1

                objectName: "tile" + tileIndex
                width: root.width / root.visibleTileCount
                height: parent ? parent.height : 0
                visible: root.maximizedParticipant === -1 || root.maximizedParticipant === tileIndex

                ProfilePicture {
                    anchors.centerIn: parent
                    padding: 10
                    name: String(tile.modelData.name || "")
                    imageSource: Picture.userPictureUrl(root.apiUrl, String(tile.modelData.id || ""))
                }

                VideoOutput {
                    objectName: "participantVideo" + tile.tileIndex
                    anchors.fill: parent
                    source: tile.modelData.videoProvider
                    fillMode: aspect.checked ? VideoOutput.PreserveAspectCrop : VideoOutput.PreserveAspectFit
                }

                Rectangle {
                    objectName: "latencyBox" + tile.tileIndex
                    anchors.left: parent.left
                    anchors.leftMargin: 20
                    anchors.verticalCenter: options.verticalCenter
                    width: 122
                    height: 42
                    radius: 4
                    color: Qt.rgba(0, 0, 0, 0.5)
                    visible: info.checked

                    Text {
                        objectName: "latencyText" + tile.tileIndex
                        anchors.centerIn: parent
                        text: "Latency - " + tile.modelData.averageLatency + " ms"
                        textFormat: Text.PlainText
                        color: "white"
                        font.family: "Roboto"
                    }

                }

                TileOptions {
                    id: options

                    objectName: "options" + tile.tileIndex
                    width: 126
                    visible: root.showBars
                    topMargin: root.showBars ? 100 : 20

                    TileButton {
                        id: info

                        objectName: "infoButton" + tile.tileIndex
                        imageSource: "qrc:/icons/info.svg"
                        checkable: true
                        enabled: tile.visible
                        iconColor: checked ? "white" : "#7E7985"
                        Accessible.description: "Information"
                    }

                    TileButton {
                        id: aspect

                        objectName: "aspectButton" + tile.tileIndex
                        imageSource: "qrc:/icons/aspect-fit.svg"
                        checkable: true
                        checked: true
                        enabled: tile.visible
                        iconColor: checked ? "white" : "#7E7985"
                        Accessible.description: checked ? "Stretch screen" : "Fit screen"
                    }

                    TileButton {
                        objectName: "maximizeButton" + tile.tileIndex
                        imageSource: root.maximizedParticipant === tile.tileIndex ? "qrc:/icons/minimize.svg" : "qrc:/icons/maximize.svg"
                        enabled: tile.visible
                        onClicked: root.toggleMaximized(tile.tileIndex)
                    }

                }

            }

        }

    }

    // Any pointer movement shows the bars again; clicks go through.
    MouseArea {
        objectName: "pointerArea"
        property real lastX: -1
        property real lastY: -1

        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onPositionChanged: {
            if (mouse.x === lastX && mouse.y === lastY)
                return ;

            lastX = mouse.x;
            lastY = mouse.y;
            root.showBars = true;
            autoHide.restart();
        }
    }

    Rectangle {
        id: topBar

        objectName: "topBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: root.showBars ? 0 : -80
        height: 80
        color: Qt.rgba(0, 0, 0, 0.75)

        Row {
            anchors.fill: parent
            anchors.topMargin: 10
            anchors.bottomMargin: 10
            anchors.leftMargin: 20
            anchors.rightMargin: 20

            BarButton {
                objectName: "sessionSettingsButton"
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                padding: 4
                border.width: 0
                imageSource: "qrc:/icons/settings.svg"
                Accessible.description: "Settings"
                onClicked: root.openSettings()
            }

            Text {
                objectName: "sessionTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(100, parent.width - 64)
                text: root.title
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                color: Qt.darker("white", 1.1)
                font.family: "Roboto"
                font.weight: Font.Medium
                font.pixelSize: 16
                font.capitalization: Font.Capitalize
            }

            BarButton {
                objectName: "fullscreenButton"
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                padding: 4
                border.width: 0
                imageSource: root.fullscreen.isFullscreen ? "qrc:/icons/minimize.svg" : "qrc:/icons/maximize.svg"
                Accessible.description: root.fullscreen.isFullscreen ? "Exit fullscreen" : "Enter fullscreen"
                onClicked: {
                    if (root.fullscreen.isFullscreen)
                        root.fullscreen.exitFullscreen();
                    else
                        root.fullscreen.enterFullscreen();
                }
            }

        }

        Behavior on anchors.topMargin {
            NumberAnimation {
                duration: 200
            }

        }

    }

    Rectangle {
        id: bottomBar

        objectName: "bottomBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.showBars ? 0 : -80
        height: 80
        color: Qt.rgba(0, 0, 0, 0.75)

        BarButton {
            id: mixerButton

            objectName: "mixerButton"
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            width: 72
            checkable: true
            imageSource: "qrc:/icons/mixer.svg"
            Accessible.description: checked ? "Closes the mixer" : "Opens the mixer"
            toolTip: "Opens the mixer"
            onCheckedChanged: {
                if (checked)
                    mixerPanel.forceActiveFocus();

            }
        }

        Row {
            anchors.centerIn: parent
            spacing: 20

            BarButton {
                id: leaveButton

                objectName: "leaveButton"
                imageSource: "qrc:/icons/end-call.svg"
                iconColor: "#FF494C"
                border.color: "#FF494C"
                Accessible.description: "Leave Session"
                toolTip: "Terminate session"
                onClicked: root.sessionManager.leaveSession()
            }

            BarButton {
                objectName: "cameraButton"
                imageSource: "qrc:/icons/camera-on.svg"
                checked: root.cameraShown
                Accessible.description: "Toggle camera"
                toolTip: "Toggle Camera On/Off"
                onClicked: root.toggleCamera()
            }

            BarButton {
                objectName: "screenShareButton"
                imageSource: "qrc:/icons/screen.svg"
                checked: root.screenShared
                Accessible.description: "Toggle screen share"
                toolTip: "Toggle screen share on/off"
                onClicked: root.toggleScreenShare()
            }

            BarButton {
                objectName: "inviteButton"
                imageSource: "qrc:/icons/add_user.svg"
                enabled: root.participantCount === 1
                iconColor: enabled ? "white" : "#7E7985"
                Accessible.description: "Invite a friend to session"
                toolTip: "Invite a contact to the session"
                onClicked: root.invite()
            }

        }

        BarButton {
            id: recordButton

            property color pulse: "#FF494C"

            objectName: "recordButton"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            padding: 10
            imageSource: "qrc:/icons/record.svg"
            enabled: root.participantCount > 0
            checked: root.recordingManager.recording
            Accessible.description: "Toggle session recording"
            toolTip: "Toggle session recording"
            onClicked: root.toggleRecording()

            SequentialAnimation on pulse {
                running: recordButton.checked
                loops: Animation.Infinite
                onRunningChanged: {
                    if (!running)
                        recordButton.pulse = "#FF494C";

                }

                ColorAnimation {
                    to: Qt.darker("#FF494C", 1.5)
                    duration: 750
                }

                ColorAnimation {
                    to: "#FF494C"
                    duration: 750
                }

            }

            background: Rectangle {
                implicitWidth: 72
                implicitHeight: 40
                radius: 4
                opacity: recordButton.enabled ? 1 : 0.5
                color: recordButton.pulse
            }

        }

    }

    // The mixer: the own track first, then one per participant.
    FocusScope {
        id: mixerPanel

        objectName: "mixerPanel"
        readonly property int trackCount: 1 + root.participantCount

        anchors.left: parent.left
        anchors.bottom: bottomBar.top
        anchors.margins: 15
        width: 20 + 60 * trackCount + 20 * (trackCount - 1)
        height: 140
        enabled: mixerButton.checked

        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "black"
            opacity: mixerContent.opacity / 2
        }

        Item {
            id: mixerContent

            anchors.fill: parent
            clip: true
            opacity: mixerButton.checked ? 1 : 0

            Row {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 20

                MixerTrack {
                    objectName: "track1"
                    width: 60
                    height: parent.height
                    trackNumber: 1
                    model: root.self
                    sessionManager: root.sessionManager
                    apiUrl: root.apiUrl
                    routeDescription: "Route"
                    monitorDescription: "Monitor"
                    muteDescription: "Mute"
                    gainDescription: "Gain"
                }

                Repeater {
                    model: root.participants

                    MixerTrack {
                        required property var modelData
                        required property int index

                        objectName: "track" + (index + 2)
                        width: 60
                        height: parent ? parent.height : 0
                        trackNumber: index + 2
                        model: modelData
                        sessionManager: root.sessionManager
                        apiUrl: root.apiUrl
                        monitorDescription: "Mute " + modelData.name + " input from output mix"
                        muteDescription: "Mute " + modelData.name + " input"
                        gainDescription: "Adjust " + modelData.name + " gain"
                    }

                }

            }

            Behavior on opacity {
                NumberAnimation {
                    duration: 100
                }

            }

        }

    }

    Item {
        objectName: "recordingBox"
        anchors.right: parent.right
        anchors.bottom: bottomBar.top
        anchors.margins: 15
        width: 170
        height: 110

        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "black"
            opacity: recordingContent.opacity / 2
        }

        Rectangle {
            id: recordingContent

            anchors.fill: parent
            anchors.margins: 20
            radius: 4
            color: "transparent"
            border.width: 1
            border.color: "white"
            opacity: recordButton.checked ? 1 : 0

            Column {
                anchors.fill: parent
                anchors.margins: 1

                Counter {
                    objectName: "recordingCounter"
                    width: parent.width
                    height: 30
                    text: root.recordingManager.elapsed
                }

                Rectangle {
                    width: parent.width
                    height: 1
                    color: "white"
                }

                SignalAnalyserItem {
                    id: scope

                    objectName: "recordingScope"
                    width: parent.width
                    height: 30
                    color: "white"
                    Component.onCompleted: root.recordingManager.analyser = scope
                }

            }

            Behavior on opacity {
                NumberAnimation {
                    duration: 100
                }

            }

        }

    }

    Rectangle {
        objectName: "screenChooser"
        anchors.fill: parent
        visible: root.showScreenChooser
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.5)
        onVisibleChanged: {
            if (visible && screens.itemAt(root.selectedScreenIndex))
                screens.itemAt(root.selectedScreenIndex).forceActiveFocus();

        }

        Row {
            id: screenRow

            anchors.centerIn: parent
            width: parent.width - 40
            height: parent.height / 2
            spacing: 20

            Repeater {
                id: screens

                model: root.availableScreens

                Item {
                    id: thumbnail

                    required property var modelData
                    required property int index

                    objectName: "screenThumbnail" + index
                    width: (screenRow.width - (20 * root.screenCount - 1)) / Math.max(1, root.screenCount)
                    height: screenRow.height
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.description: "Screen" + index
                    Keys.onSpacePressed: root.selectedScreenIndex = index

                    VideoScreenItem {
                        anchors.fill: parent
                        image: thumbnail.modelData.screenshot
                    }

                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        border.width: 2
                        border.color: "red"
                        visible: root.selectedScreenIndex === thumbnail.index
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.selectedScreenIndex = thumbnail.index
                    }

                }

            }

        }

        RoundedButton {
            objectName: "startShareButton"
            anchors.top: screenRow.bottom
            anchors.topMargin: 30
            anchors.horizontalCenter: parent.horizontalCenter
            text: "START SHARE"
            Accessible.description: "Start screen share"
            onClicked: root.shareScreen()
        }

    }

    Component {
        id: settingsDialog

        Dialog {
            id: dialog

            anchors.centerIn: parent
            width: 640
            height: 480
            modal: true
            padding: 16
            closePolicy: Popup.CloseOnEscape
            onClosed: dialog.destroy()

            background: Rectangle {
                color: "white"
                radius: 4
            }

            contentItem: Flickable {
                clip: true
                contentHeight: settingsColumn.height

                Column {
                    id: settingsColumn

                    width: parent.width
                    spacing: 20

                    Text {
                        text: "Audio Settings"
                        textFormat: Text.PlainText
                        font.family: "Roboto"
                        font.pixelSize: 24
                        font.bold: true
                        color: "#54565B"
                    }

                    AudioSettings {
                        objectName: "sessionAudioSettings"
                        hasTestButtons: false
                    }

                    Text {
                        text: "Video Settings"
                        textFormat: Text.PlainText
                        font.family: "Roboto"
                        font.pixelSize: 24
                        font.bold: true
                        color: "#54565B"
                    }

                    VideoSettings {
                        objectName: "sessionVideoSettings"
                        hasPreview: false
                    }

                }

            }

            footer: Item {
                implicitHeight: 80

                RoundedButton {
                    objectName: "settingsOkButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: "OK"
                    onClicked: dialog.accept()
                }

            }

        }

    }

}
