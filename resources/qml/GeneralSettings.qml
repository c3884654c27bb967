import QtQuick 2.15
import QtQuick.Controls 2.15

// The general preferences: five switches and the sounds (ringtone and the
// volume of the sound effects, with a preview while the slider is held).
FocusScope {
    id: root

    readonly property var settingsManager: controller.settingsManager
    readonly property var audioPlayer: controller.kernel.audioPlayer
    // The ringtones, in the order of the dropdown.
    readonly property var ringtones: ["Sunrise", "Trip to Mars", "Space Arpeggio", "Light Speed"]
    property alias ringtoneBox: ringtoneBox
    property alias volumeSlider: volumeSlider

    function ringtoneUrl(index) {
        return "qrc:/sounds/call-sound-" + (index + 1) + ".wav";
    }

    // The dropdown entry of a ringtone; the first for any other sound.
    function ringtoneIndex(url) {
        for (var i = 0; i < root.ringtones.length; ++i) {
            if (root.ringtoneUrl(i) === url)
                return i;

        }
        return 0;
    }

    function switchOf(row) {
        return rows.itemAt(row) ? rows.itemAt(row).toggle : null;
    }

    Accessible.role: Accessible.Grouping
    Accessible.description: "General Settings"
    onActiveFocusChanged: {
        if (activeFocus && root.switchOf(1))
            root.switchOf(1).forceActiveFocus();

    }

    Flickable {
        id: flick

        anchors.fill: parent
        anchors.rightMargin: 20
        contentHeight: column.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {
            parent: flick.parent
            anchors.top: flick.top
            anchors.bottom: flick.bottom
            anchors.left: flick.right
            anchors.leftMargin: 6
            width: 8
            policy: flick.contentHeight > flick.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            contentItem: Rectangle {
                implicitWidth: 8
                radius: 4
                color: "#D8D8D8"
            }

        }

        Column {
            id: column

            width: flick.width
            spacing: 15

            Repeater {
                id: rows

                model: [{
                    "title": "Stay on top",
                    "subtitle": "Window will always be above all the others",
                    "setting": "alwaysOnTop",
                    "description": "If enabled, application window will always be on top"
                }, {
                    "title": "Startup and Close",
                    "subtitle": "Keep running in background",
                    "setting": "runInBackground",
                    "description": "On close window, keep running in background"
                }, {
                    "title": "User status notifications",
                    "subtitle": "Notify when user status changes",
                    "setting": "notificateUserPresence",
                    "description": "Notify when user goes online or offline"
                }, {
                    "title": "Session invitation notifications",
                    "subtitle": "Notify when receiving a session invitation",
                    "setting": "notificateSessionInvitation",
                    "description": "Notify when receiving a session invitation"
                }, {
                    "title": "Auto-hide controls",
                    "subtitle": "Automatically hide controls during call",
                    "setting": "autoHide",
                    "description": "Automatically hide controls during a call"
                }]

                delegate: Item {
                    id: row

                    required property var modelData
                    required property int index
                    property alias toggle: toggle

                    width: column.width
                    height: (row.index >= 2 ? 10 : 0) + texts.height + 20 + 1

                    Column {
                        id: texts

                        y: row.index >= 2 ? 10 : 0
                        anchors.left: parent.left
                        anchors.right: toggle.left
                        spacing: 4

                        Text {
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            font.family: "Roboto"
                            font.pixelSize: 16
                            font.bold: true
                            color: "#54565B"
                        }

                        Text {
                            text: row.modelData.subtitle
                            textFormat: Text.PlainText
                            font.family: "Roboto"
                            font.pixelSize: 14
                            font.bold: true
                            color: "#72777B"
                        }

                    }

                    ToggleSwitch {
                        id: toggle

                        objectName: "switch_" + row.modelData.setting
                        anchors.right: parent.right
                        anchors.verticalCenter: texts.verticalCenter
                        Accessible.description: row.modelData.description
                        // Set once: a change made elsewhere later does not move it.
                        Component.onCompleted: toggle.checked = root.settingsManager[row.modelData.setting]
                        onCheckedChanged: root.settingsManager[row.modelData.setting] = toggle.checked
                    }

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: "#F0F0F1"
                    }

                }

            }

            Item {
                width: column.width
                height: 5
            }

            Item {
                width: column.width
                height: sounds.height

                Text {
                    width: Math.max(implicitWidth, parent.width / 3)
                    text: "Sounds"
                    textFormat: Text.PlainText
                    font.family: "Roboto"
                    font.pixelSize: 16
                    font.bold: true
                    color: "#54565B"
                }

                Column {
                    id: sounds

                    anchors.right: parent.right
                    width: parent.width * 2 / 3
                    spacing: 20

                    Row {
                        spacing: 20

                        Text {
                            width: 70
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Ringtone"
                            textFormat: Text.PlainText
                            font.family: "Roboto"
                            font.pixelSize: 14
                            font.bold: true
                            color: "#72777B"
                        }

                        Dropdown {
                            id: ringtoneBox

                            objectName: "ringtoneBox"
                            width: 220
                            description: "Change ringtone when receiving an invite for a session"
                            model: root.ringtones
                            currentIndex: root.ringtoneIndex(root.settingsManager.ringtone)
                            onActivated: root.settingsManager.ringtone = root.ringtoneUrl(index)

                            // Follows the setting also after a pick broke the binding.
                            Connections {
                                function onRingtoneChanged() {
                                    ringtoneBox.currentIndex = root.ringtoneIndex(root.settingsManager.ringtone);
                                }

                                target: root.settingsManager
                            }

                        }

                    }

                    Row {
                        spacing: 20

                        Text {
                            width: 70
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Volume"
                            textFormat: Text.PlainText
                            font.family: "Roboto"
                            font.pixelSize: 14
                            font.bold: true
                            color: "#72777B"
                        }

                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 32
                            height: 32
                            imageSource: "qrc:/icons/volume-down.svg"
                        }

                        Slider {
                            id: volumeSlider

                            // Pressed with the mouse, or held by the keyboard focus.
                            readonly property bool held: volumeSlider.pressed || volumeSlider.activeFocus

                            objectName: "volumeSlider"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 160
                            from: 0
                            to: 1
                            stepSize: 0.01
                            // Reached by Tab only: a click leaves no focus behind
                            // that would keep the preview playing after release.
                            focusPolicy: Qt.TabFocus
                            Accessible.description: "Adjust sound effects volume"
                            Component.onCompleted: volumeSlider.value = root.settingsManager.notificationsVolume
                            onValueChanged: {
                                root.settingsManager.notificationsVolume = volumeSlider.value;
                                if (volumeSlider.held)
                                    root.audioPlayer.play(root.settingsManager.ringtone, root.settingsManager.notificationsVolume);

                            }
                            Component.onDestruction: {
                                if (volumeSlider.held)
                                    root.audioPlayer.stop(root.settingsManager.ringtone);

                            }
                            onHeldChanged: {
                                if (volumeSlider.held)
                                    root.audioPlayer.play(root.settingsManager.ringtone, root.settingsManager.notificationsVolume);
                                else
                                    root.audioPlayer.stop(root.settingsManager.ringtone);
                            }

                            background: Rectangle {
                                x: volumeSlider.leftPadding
                                y: volumeSlider.topPadding + volumeSlider.availableHeight / 2 - height / 2
                                width: volumeSlider.availableWidth
                                height: 4
                                radius: 2
                                color: "#bdbebf"

                                Rectangle {
                                    width: volumeSlider.visualPosition * parent.width
                                    height: parent.height
                                    radius: 2
                                    color: "#04ECD5"
                                }

                            }

                            handle: Rectangle {
                                x: volumeSlider.leftPadding + volumeSlider.visualPosition * (volumeSlider.availableWidth - width)
                                y: volumeSlider.topPadding + volumeSlider.availableHeight / 2 - height / 2
                                width: 20
                                height: 20
                                radius: 10
                                color: "white"
                                border.color: volumeSlider.visualFocus ? "#54565B" : "#DFDFE1"
                            }

                        }

                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 32
                            height: 32
                            imageSource: "qrc:/icons/volume-up.svg"
                        }

                    }

                }

            }

        }

    }

}
