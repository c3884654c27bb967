import QtQuick 2.15
import QtQuick.Controls 2.15

// A question with "CANCEL" and "YES". However it closes, it destroys itself.
DialogBase {
    id: root

    property alias subtitle: message.text
    property color confirmButtonColor: "#04ECD5"

    width: 480
    height: 232
    onClosed: root.destroy()
    onVisibleChanged: {
        if (visible)
            message.forceActiveFocus();

    }

    contentItem: Item {
        Text {
            id: message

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

        Row {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -10
            spacing: 20

            RoundedButton {
                objectName: "dialogCancelButton"
                text: "CANCEL"
                color: "transparent"
                pressedColor: Qt.darker("#F3F3F6", 1.125)
                border.color: "black"
                textColor: "black"
                onClicked: root.reject()
            }

            RoundedButton {
                objectName: "dialogYesButton"
                text: "YES"
                color: root.confirmButtonColor
                pressedColor: root.confirmButtonColor
                onClicked: root.accept()
            }

        }

    }

}
