import QtQuick 2.12

// The root item of the main view.
Rectangle {
    id: root
    color: "#1e2024"

    Text {
        anchors.centerIn: parent
        color: "#e8e8e8"
        font.pixelSize: 28
        text: "Tarvane"
    }
}
