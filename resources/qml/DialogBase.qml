import QtGraphicalEffects 1.15
import QtQuick 2.15
import QtQuick.Controls 2.15

// The base of every dialog: modal, centred on its parent (the main view's
// root), a 70 px header with the title, a white rounded background with a
// soft shadow. Only Escape closes it; a click outside does not.
Dialog {
    id: root

    anchors.centerIn: parent
    width: 480
    height: Math.max(250, implicitHeight)
    modal: true
    focus: true
    visible: false
    closePolicy: Popup.CloseOnEscape
    leftPadding: 25
    rightPadding: 25
    topPadding: 0
    bottomPadding: 0

    header: Rectangle {
        implicitHeight: 70
        radius: 4
        color: "white"

        Text {
            anchors.fill: parent
            anchors.leftMargin: 25
            anchors.rightMargin: 25
            verticalAlignment: Text.AlignVCenter
            text: root.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "black"
            font.family: "Roboto"
            font.pixelSize: 22
        }

    }

    background: Rectangle {
        color: "white"
        radius: 4
        border.width: 0
        layer.enabled: true

        layer.effect: DropShadow {
            verticalOffset: 2
            radius: 12
            samples: 25
            color: "#22000000"
            transparentBorder: true
        }

    }

    Overlay.modal: Rectangle {
        color: "#66000000"
    }

}
