import QtQuick 2.15

// A one-line text field with a placeholder, optionally on a square
// background or over a line.
Item {
    id: root

    property alias text: input.text
    property string placeholder
    property var description: root.placeholder
    property bool isPassword: false
    property alias echoMode: input.echoMode
    property bool isSquare: false
    property bool isLine: false
    property real radius: 0
    property alias font: input.font
    property alias color: input.color
    property alias length: input.length
    property alias horizontalAlignment: input.horizontalAlignment
    property alias inputFocus: input.focus
    property alias input: input

    signal accepted()

    implicitHeight: input.font.pixelSize

    Rectangle {
        anchors.fill: parent
        visible: root.isSquare
        color: "#F3F3F6"
        radius: root.radius
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        visible: root.isLine
        color: "#878F9D"
    }

    TextInput {
        id: input

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        clip: true
        focus: true
        activeFocusOnTab: true
        selectByMouse: true
        color: "#878F9D"
        font.family: "Roboto"
        font.pixelSize: 15
        Accessible.role: Accessible.EditableText
        Accessible.name: root.placeholder
        Accessible.description: root.description
        Accessible.passwordEdit: root.isPassword
        onAccepted: root.accepted()
        onActiveFocusChanged: {
            if (activeFocus)
                controller.grabFocus();

        }
        onEditingFinished: controller.releaseFocus()
    }

    Text {
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: input.horizontalAlignment
        text: root.placeholder
        textFormat: Text.PlainText
        font: input.font
        color: input.color
        elide: Text.ElideRight
        visible: input.text === "" && input.preeditText === ""
    }

}
