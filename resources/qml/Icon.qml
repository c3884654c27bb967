import QtGraphicalEffects 1.15
import QtQuick 2.15

// A one-colour picture (an SVG of the resources) recoloured as a whole. When
// clickable it takes focus with Tab and emits clicked() on a click or Space,
// and turns to the accent colour while hovered.
Item {
    id: root

    property url imageSource
    property color color: "#54565B"
    property real padding: 0
    property bool clickable: false
    property int badge: 0
    property alias border: frame.border
    property alias radius: frame.radius
    property alias imageSourceSize: image.sourceSize
    readonly property bool hovered: mouse.containsMouse

    signal clicked()

    activeFocusOnTab: clickable
    Accessible.role: clickable ? Accessible.Button : Accessible.Graphic
    Accessible.onPressAction: {
        if (root.clickable)
            root.clicked();

    }
    Keys.onSpacePressed: {
        if (root.clickable)
            root.clicked();

    }

    Rectangle {
        id: frame

        anchors.fill: parent
        color: "transparent"
        border.width: 0
    }

    Image {
        id: image

        anchors.fill: parent
        anchors.margins: root.padding
        source: root.imageSource
        sourceSize: Qt.size(Math.max(1, root.width * 2), Math.max(1, root.height * 2))
        fillMode: Image.PreserveAspectFit
        smooth: true
        visible: false
    }

    ColorOverlay {
        anchors.fill: image
        source: image
        color: root.clickable && (mouse.containsMouse || root.activeFocus) ? "#04ECD5" : root.color
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        enabled: root.clickable
        hoverEnabled: root.clickable
        cursorShape: root.clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }

    Badge {
        objectName: "iconBadge"
        visible: root.badge > 0
        text: root.badge
        height: root.height * 2 / 3
        x: root.width - width * 3 / 4
        y: -height / 4
    }

}
