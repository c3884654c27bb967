import QtQuick 2.15
import QtQuick.Controls 2.15

// The network preferences: the port test, automatic port forwarding and,
// without it, the three local ports to use.
FocusScope {
    id: root

    readonly property var settingsManager: controller.settingsManager
    readonly property var networkManager: controller.networkManager
    // "idle", "testing", "success" or "fail".
    property string testState: "idle"
    property alias testButton: testButton
    property alias autoSwitch: autoSwitch
    property alias portRow: portRow
    property alias resultTimer: resultTimer

    Accessible.role: Accessible.Grouping
    Accessible.description: "Network Settings"
    onActiveFocusChanged: {
        if (activeFocus)
            autoSwitch.forceActiveFocus();

    }

    Connections {
        function onTestPortsFinished(success) {
            root.testState = success ? "success" : "fail";
            resultTimer.restart();
        }

        target: root.networkManager
    }

    Timer {
        id: resultTimer

        interval: 5000
        onTriggered: root.testState = "idle"
    }

    Column {
        anchors.fill: parent
        spacing: 15

        Item {
            width: parent.width
            height: Math.max(connectivity.height, testButton.height) + 21

            Column {
                id: connectivity

                anchors.left: parent.left
                spacing: 4

                Text {
                    text: "Connectivity"
                    textFormat: Text.PlainText
                    font.family: "Roboto"
                    font.pixelSize: 16
                    font.bold: true
                    color: "#54565B"
                }

                Text {
                    text: "Test if data flows from and to you"
                    textFormat: Text.PlainText
                    font.family: "Roboto"
                    font.pixelSize: 14
                    font.bold: true
                    color: "#72777B"
                }

            }

            RoundedButton {
                id: testButton

                objectName: "testPortsButton"
                anchors.right: parent.right
                anchors.verticalCenter: connectivity.verticalCenter
                width: Math.max(100, implicitWidth)
                radius: 4
                border.color: "#C3C3C7"
                border.width: 1
                textColor: "#4B4E53"
                text: root.testState === "idle" ? "Test" : root.testState === "success" ? "Succeed" : root.testState === "fail" ? "Failed" : ""
                color: root.testState === "success" ? "#04ECD5" : root.testState === "fail" ? "#FF494C" : "#ffffff"
                pressedColor: color
                enabled: root.testState === "idle"
                // A result on the disabled button reads at full strength.
                disabledTextOpacity: 1
                Accessible.description: "Test ports"
                onClicked: {
                    if (root.testState !== "idle")
                        return ;

                    root.testState = "testing";
                    root.networkManager.startTestPorts();
                }

                BusyIndicator {
                    objectName: "testPortsBusy"
                    anchors.centerIn: parent
                    width: 36
                    height: 36
                    running: root.networkManager.testPortsRunning
                    visible: running
                }

            }

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: "#F0F0F1"
            }

        }

        Item {
            width: parent.width
            height: autoTexts.height + 21

            Column {
                id: autoTexts

                anchors.left: parent.left
                anchors.right: autoSwitch.left
                spacing: 4

                Text {
                    text: "Auto port forwarding"
                    textFormat: Text.PlainText
                    font.family: "Roboto"
                    font.pixelSize: 16
                    font.bold: true
                    color: "#54565B"
                }

                Text {
                    text: "When enabled, port forwarding is handled automatically"
                    textFormat: Text.PlainText
                    font.family: "Roboto"
                    font.pixelSize: 14
                    font.bold: true
                    color: "#72777B"
                }

            }

            ToggleSwitch {
                id: autoSwitch

                objectName: "portForwardAutoSwitch"
                anchors.right: parent.right
                anchors.verticalCenter: autoTexts.verticalCenter
                enabled: !root.networkManager.testPortsRunning
                Accessible.description: "When enabled, port forwarding is handled automatically"
                Component.onCompleted: autoSwitch.checked = root.settingsManager.portForwardAuto
                onCheckedChanged: root.settingsManager.portForwardAuto = autoSwitch.checked
            }

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: "#F0F0F1"
            }

        }

        Row {
            id: portRow

            objectName: "portRow"
            width: parent.width
            topPadding: 10
            height: root.settingsManager.portForwardAuto ? 0 : 80
            clip: true
            spacing: 20

            Repeater {
                id: ports

                model: [{
                    "title": "Audio Port",
                    "setting": "portForwardAudio",
                    "description": "Define audio port",
                    "placeholder": false
                }, {
                    "title": "Video Port",
                    "setting": "portForwardVideo",
                    "description": "Define video port",
                    "placeholder": true
                }, {
                    "title": "Control Port",
                    "setting": "portForwardControl",
                    "description": "Define control port",
                    "placeholder": true
                }]

                delegate: Column {
                    id: port

                    required property var modelData

                    width: (portRow.width - 2 * portRow.spacing) / 3
                    spacing: 8

                    Text {
                        text: port.modelData.title
                        textFormat: Text.PlainText
                        font.family: "Roboto"
                        font.pixelSize: 16
                        font.bold: true
                        color: "#54565B"
                    }

                    TextInputField {
                        id: field

                        objectName: "field_" + port.modelData.setting
                        width: parent.width
                        height: 40
                        isSquare: true
                        color: "#54565B"
                        font.pixelSize: 16
                        placeholder: port.modelData.placeholder ? root.settingsManager[port.modelData.setting] : ""
                        description: port.modelData.description
                        enabled: !root.networkManager.testPortsRunning
                        input.validator: IntValidator {
                            bottom: 1
                            top: 65535
                        }
                        Component.onCompleted: field.text = root.settingsManager[port.modelData.setting]

                        // Every edit by the user is stored as it stands.
                        Connections {
                            function onTextEdited() {
                                root.settingsManager[port.modelData.setting] = field.text;
                            }

                            target: field.input
                        }

                    }

                }

            }

        }

    }

}
