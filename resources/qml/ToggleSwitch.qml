import QtQuick 2.15
import QtQuick.Controls 2.15

// An on/off switch with a square knob.
Switch {
    id: root

    indicator: Rectangle {
        implicitWidth: 52
        implicitHeight: 26
        x: root.leftPadding
        y: parent.height / 2 - height / 2
        radius: 4
        color: root.checked ? "#00ECD5" : "#E8E8EE"
        border.width: root.visualFocus ? 1 : 0
        border.color: "#54565B"

        Rectangle {
            width: 18
            height: 18
            radius: 2
            y: 4
            x: root.checked ? parent.width - width - 4 : 4
            color: "white"

            Behavior on x {
                NumberAnimation {
                    duration: 120
                }

            }

        }

    }

    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        opacity: root.enabled ? 1 : 0.3
        color: root.down ? "#17a81a" : "#21be2b"
        verticalAlignment: Text.AlignVCenter
        leftPadding: root.indicator.width + root.spacing
    }

}
