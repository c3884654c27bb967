import QtQuick 2.15
import QtQuick.Controls 2.15

// A message with one "OK" button. Escape closes it and counts as "OK". It
// stays in memory until its creator destroys it.
DialogBase {
    id: root

    property alias subtitle: message.text
    property color acceptButtonColor: "#04ECD5"

    width: 480
    height: 232
    onRejected: root.accepted()
    onVisibleChanged: {
        if (visible)
            message.forceActiveFocus();

    }

    contentItem: Item {
        Text {
            id: message

            objectName: "dialogMessageText"
            anchors.fill: parent
            anchors.margins: 10
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            color: "#54565B"
            font.family: "Roboto"
            font.pixelSize: 15
            activeFocusOnTab: true
            Accessible.role: Accessible.StaticText
            Accessible.name: root.title
            Accessible.description: message.text
        }

    }

    footer: Item {
        implicitHeight: 70

        RoundedButton {
            objectName: "dialogOkButton"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -10
            text: "OK"
            color: root.acceptButtonColor
            pressedColor: root.acceptButtonColor
            onClicked: root.accept()
        }

    }

}
