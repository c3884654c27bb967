import QtQuick 2.15

// A time label in white, by default the running session's elapsed time.
Item {
    id: root

    property alias text: label.text

    implicitWidth: 185
    implicitHeight: 40

    TextLabel {
        id: label

        objectName: "counterText"
        anchors.centerIn: parent
        text: controller.sessionManager.elapsed
        color: "white"
        font.pixelSize: 20
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

}
