import QtQuick 2.15
import QtQuick.Controls 2.15

// The submit button of the sign-in forms: black with white text (inverted
// while pressed), an arrow at the right and, over it, a busy indicator while
// any sign-in, sign-up or recovery request is pending.
Button {
    id: root

    readonly property color textColor: root.down ? "black" : "white"

    height: 40
    hoverEnabled: true
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    contentItem: Item {
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 10 - root.leftPadding
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            color: root.textColor
            font.family: "Roboto"
            font.weight: Font.Medium
            font.pixelSize: 15
        }

        Item {
            anchors.right: parent.right
            anchors.rightMargin: 10 - root.rightPadding
            anchors.verticalCenter: parent.verticalCenter
            width: 25
            height: 25

            Icon {
                anchors.fill: parent
                anchors.margins: 4
                color: root.textColor
                imageSource: "qrc:/icons/arrow.svg"
                visible: !busy.running
            }

            BusyIndicator {
                id: busy

                objectName: "busyIndicator"
                anchors.fill: parent
                padding: 1
                palette.dark: root.textColor
                running: controller.userManager.logging
                visible: running
            }

        }

    }

    background: Rectangle {
        radius: 4
        color: root.down ? "white" : root.hovered ? "#1C1D1F" : "black"
        border.width: root.visualFocus ? 1 : 0
        border.color: "#04ECD5"
    }

}
