import QtQuick 2.15
import QtQuick.Controls 2.15

// The rounded text button of the pages: accent background, upper-case
// "Roboto Mono" text.
Button {
    id: root

    property real radius: 25
    property color color: "#04ECD5"
    property alias border: frame.border
    property color textColor: "black"
    property color pressedColor: root.color
    property color hoveredColor: Qt.darker("#F3F3F6", 1.125)
    property real textOpacity: 1
    property real disabledTextOpacity: 0.3
    property font textFont: Qt.font({
        "family": "Roboto Mono",
        "pixelSize": 12
    })

    activeFocusOnTab: true
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    contentItem: Text {
        id: label

        text: root.text.toUpperCase()
        font: root.textFont
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        opacity: root.enabled ? root.textOpacity : root.disabledTextOpacity
        color: root.pressed ? "black" : root.textColor
    }

    background: Rectangle {
        id: frame

        implicitWidth: label.paintedWidth + 40
        implicitHeight: 35
        radius: root.radius
        color: root.pressed ? root.pressedColor : root.hovered ? root.hoveredColor : root.color
        border.width: 1
        border.color: root.visualFocus ? "#54565B" : "transparent"
    }

}
