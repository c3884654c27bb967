import QtQuick 2.15
import QtQuick.Controls 2.15

// Asks for one line of text. "SEND" needs more than three characters; Enter
// in the field sends whatever is there. However it closes, it destroys itself.
DialogBase {
    id: root

    property string placeholderText
    property string description
    property alias inputText: field.text

    onClosed: root.destroy()
    onVisibleChanged: {
        if (visible)
            field.input.forceActiveFocus();

    }

    contentItem: Item {
        implicitHeight: 90

        TextInputField {
            id: field

            objectName: "dialogInputField"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.margins: 10
            height: 48
            isSquare: true
            radius: 4
            color: "#54565B"
            font.pixelSize: 15
            placeholder: root.placeholderText
            description: root.description
            onAccepted: root.accept()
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
                onClicked: root.reject()
            }

            RoundedButton {
                objectName: "dialogSendButton"
                text: "SEND"
                enabled: field.text.length > 3
                onClicked: root.accept()
            }

        }

    }

}
