import QtQuick 2.15
import QtQuick.Controls 2.15

// A small borderless icon button of a video tile's options box.
IconButton {
    width: 38
    height: 38
    padding: 8
    iconColor: "white"
    border.width: 0
    color: "transparent"
    backgroundColor: "transparent"
    Accessible.name: Accessible.description
}
