import QtQuick 2.15

// The dark box of buttons at the top right of a video tile; it moves with
// `topMargin` (100 px below the top bar, 20 px without it).
Rectangle {
    id: root

    property real topMargin: 100
    default property alias buttons: row.data

    anchors.top: parent.top
    anchors.right: parent.right
    anchors.topMargin: root.topMargin
    anchors.rightMargin: 20
    height: 42
    radius: 4
    color: Qt.rgba(0, 0, 0, 0.5)

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 2
    }

    Behavior on anchors.topMargin {
        NumberAnimation {
            duration: 200
        }

    }

}
