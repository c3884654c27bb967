import QtQuick 2.15

// A round badge with a short text (a count), as high as its parent by default.
Rectangle {
    id: root

    property alias text: label.text

    height: parent ? parent.height : 0
    width: height
    radius: 128
    color: "red"

    TextLabel {
        id: label

        anchors.centerIn: parent
        color: "white"
        font.pixelSize: Math.max(8, Math.round(root.height * 0.6))
    }

    Behavior on color {
        ColorAnimation {
            duration: 500
        }

    }

}
