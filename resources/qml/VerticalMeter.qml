import QtGraphicalEffects 1.15
import QtQuick 2.15
import Tarvane 2.0

// The vertical level meter of a mixer track, with rounded corners. Its owner
// hands `instance` to the native side, which feeds it.
Item {
    id: root

    readonly property alias instance: meter

    Rectangle {
        id: mask

        anchors.fill: parent
        radius: 4
        color: Qt.rgba(1, 1, 1, 0.75)
    }

    VolumeMeterItem {
        id: meter

        objectName: "verticalMeterItem"
        anchors.fill: parent
        orientation: VolumeMeterItem.Vertical
        layer.enabled: true

        layer.effect: OpacityMask {
            maskSource: mask
        }

    }

}
