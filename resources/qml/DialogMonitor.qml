import QtQuick 2.15
import QtQuick.Controls 2.15

// Shows the level of a running device test. However it closes (CLOSE or
// Escape), it is rejected and then destroyed; whoever opened it stops the test
// on the rejection.
DialogBase {
    id: root

    property string deviceName
    property string deviceChannel
    property var kernel: controller.kernel

    // The running test feeds the meter from now on.
    function handMeter() {
        if (root.kernel)
            root.kernel.dialogVolumeMeter = meter.instance;

    }

    onKernelChanged: root.handMeter()
    Component.onCompleted: root.handMeter()
    onClosed: root.destroy()
    onVisibleChanged: {
        if (visible)
            deviceText.forceActiveFocus();

    }

    contentItem: Column {
        spacing: 10

        Text {
            id: deviceText

            objectName: "monitorDeviceText"
            width: parent.width
            text: root.deviceName + " (" + root.deviceChannel + ")"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "black"
            font.family: "Roboto"
            activeFocusOnTab: true
            Accessible.role: Accessible.StaticText
            Accessible.name: root.title
            Accessible.description: text
        }

        VolumeMeter {
            id: meter

            objectName: "monitorMeter"
            width: parent.width
        }

    }

    footer: Item {
        implicitHeight: 70

        RoundedButton {
            objectName: "monitorCloseButton"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -10
            text: "CLOSE"
            color: "transparent"
            pressedColor: Qt.darker("#F3F3F6", 1.125)
            border.color: "black"
            textColor: "black"
            onClicked: root.reject()
        }

    }

}
