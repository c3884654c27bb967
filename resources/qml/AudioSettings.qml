import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/js/ComponentFactory.js" as ComponentFactory

// The choice of the input and output device and channel, and the two device
// tests, each shown in a monitor dialog. Everything it shows and changes
// belongs to `audioManager`; the dialog's meter goes to `kernel`.
Column {
    id: root

    property var dialog: undefined
    property bool hasTestButtons: true
    property var audioManager: controller.audioManager
    property var kernel: controller.kernel
    // The parent of the monitor dialog: the main view's root.
    property var dialogParent: window
    readonly property real halfWidth: (root.width - 20) / 2

    function startTest(input) {
        if (!root.dialog) {
            var created = ComponentFactory.create(root.dialogParent, "qrc:/qml/DialogMonitor.qml");
            if (!created)
                return ;

            created.kernel = root.kernel;
            created.rejected.connect(root.closeTest);
            root.dialog = created;
        }
        var manager = root.audioManager;
        root.dialog.title = input ? "Monitoring Input" : "Monitoring Output";
        root.dialog.deviceName = input ? manager.inputDeviceName : manager.outputDeviceName;
        var channels = input ? manager.inputDeviceChannels : manager.outputDeviceChannels;
        var channel = input ? manager.inputChannel : manager.outputChannel;
        root.dialog.deviceChannel = channels[channel] !== undefined ? String(channels[channel]) : "";
        root.dialog.visible = true;
        root.dialog.open();
        manager.startMonitoring(input ? 1 : 2);
    }

    function closeTest() {
        // The dialog destroys itself once rejected.
        root.dialog = undefined;
        root.forceActiveFocus();
        root.audioManager.stopMonitoring();
    }

    width: parent ? parent.width : implicitWidth
    spacing: 20
    onActiveFocusChanged: {
        if (activeFocus)
            inputDevice.forceActiveFocus();

    }

    Row {
        width: root.width
        spacing: 20

        Column {
            width: root.halfWidth
            spacing: 10

            Text {
                text: "Input Device"
                textFormat: Text.PlainText
                font.family: "Roboto"
                font.pixelSize: 16
                font.bold: true
                color: "#54565B"
            }

            Dropdown {
                id: inputDevice

                objectName: "inputDeviceDropdown"
                width: parent.width
                description: "Choose input device"
                model: root.audioManager.inputDevices
                enabled: count > 0
                displayText: count > 0 ? root.audioManager.inputDeviceName : "No devices available"
                currentIndex: model.indexOf(root.audioManager.inputDeviceName)
                onActivated: {
                    root.audioManager.selectInputDevice(model[index]);
                    currentIndex = Qt.binding(function() {
                        return model.indexOf(root.audioManager.inputDeviceName);
                    });
                }
            }

        }

        Column {
            width: root.halfWidth
            spacing: 10

            Text {
                text: "Output Device"
                textFormat: Text.PlainText
                font.family: "Roboto"
                font.pixelSize: 16
                font.bold: true
                color: "#54565B"
            }

            Dropdown {
                objectName: "outputDeviceDropdown"
                width: parent.width
                description: "Choose output device"
                model: root.audioManager.outputDevices
                enabled: count > 0
                displayText: count > 0 ? root.audioManager.outputDeviceName : "No devices available"
                currentIndex: model.indexOf(root.audioManager.outputDeviceName)
                onActivated: {
                    root.audioManager.selectOutputDevice(model[index]);
                    currentIndex = Qt.binding(function() {
                        return model.indexOf(root.audioManager.outputDeviceName);
                    });
                }
            }

        }

    }

    Row {
        width: root.width
        height: childrenRect.height + 10
        spacing: 20

        Column {
            width: root.halfWidth
            spacing: 10

            Text {
                text: "Input Channel"
                textFormat: Text.PlainText
                font.family: "Roboto"
                font.pixelSize: 16
                font.bold: true
                color: "#54565B"
            }

            Dropdown {
                objectName: "inputChannelDropdown"
                width: parent.width
                description: "Choose input channel"
                model: root.audioManager.inputDeviceChannels
                enabled: count > 0
                displayText: count > 0 ? currentText : "No input channels available"
                currentIndex: root.audioManager.inputChannel
                onActivated: {
                    root.audioManager.selectInputChannel(index);
                    currentIndex = Qt.binding(function() {
                        return root.audioManager.inputChannel;
                    });
                }
            }

        }

        Column {
            width: root.halfWidth
            spacing: 10

            Text {
                text: "Output Channel"
                textFormat: Text.PlainText
                font.family: "Roboto"
                font.pixelSize: 16
                font.bold: true
                color: "#54565B"
            }

            Dropdown {
                objectName: "outputChannelDropdown"
                width: parent.width
                description: "Choose output channel"
                model: root.audioManager.outputDeviceChannels
                enabled: count > 0
                displayText: count > 0 ? currentText : "No output channels available"
                currentIndex: root.audioManager.outputChannel
                onActivated: {
                    root.audioManager.selectOutputChannel(index);
                    currentIndex = Qt.binding(function() {
                        return root.audioManager.outputChannel;
                    });
                }
            }

        }

    }

    Row {
        objectName: "testButtons"
        width: root.width
        spacing: 20
        visible: root.hasTestButtons

        Repeater {
            model: [{
                "text": "Test Input Device",
                "description": "Test input device",
                "name": "testInputButton",
                "input": true
            }, {
                "text": "Test Output Device",
                "description": "Test output device",
                "name": "testOutputButton",
                "input": false
            }]

            RoundedButton {
                required property var modelData

                objectName: modelData.name
                width: root.halfWidth
                height: 40
                radius: 4
                text: modelData.text
                color: "white"
                pressedColor: Qt.darker("white", 1.1)
                textColor: "#4B4E53"
                border.color: "#C3C3C7"
                enabled: modelData.input ? root.audioManager.inputDevices.length > 0 && root.audioManager.inputDeviceChannels.length > 0 : root.audioManager.outputDevices.length > 0 && root.audioManager.outputDeviceChannels.length > 0
                Accessible.description: modelData.description
                onClicked: root.startTest(modelData.input)
            }

        }

    }

}
