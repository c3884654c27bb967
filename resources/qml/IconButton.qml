import QtQuick 2.15
import QtQuick.Controls 2.15

// A button that shows one recoloured icon.
Button {
    id: root

    property color color: "#04ECD5"
    property alias border: frame.border
    property alias imageSource: icon.imageSource
    property alias imageSourceSize: icon.imageSourceSize
    property color backgroundColor: "transparent"
    property alias iconColor: icon.color
    property alias iconBadge: icon.badge
    property alias radius: frame.radius

    padding: 5
    hoverEnabled: true
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.onPressAction: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    contentItem: Icon {
        id: icon
    }

    background: Rectangle {
        id: frame

        implicitWidth: 72
        implicitHeight: 40
        radius: 4
        opacity: root.enabled ? 1 : 0.5
        color: root.pressed ? "white" : root.hovered ? Qt.darker("#F3F3F6", 1.125) : root.checked ? root.color : root.backgroundColor
        border.width: 1
        border.color: root.pressed || root.checked || root.visualFocus ? root.color : "#878F9D"
    }

}
