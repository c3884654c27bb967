import QtQuick 2.15

// One text field of the sign-in forms: a dark rounded row with a white
// single-line input and its placeholder.
Rectangle {
    id: root

    property alias text: input.text
    property string placeholder
    property string description
    property bool isPassword: false
    property alias input: input

    signal accepted()

    height: 40
    radius: 4
    color: "#424548"
    border.width: input.activeFocus ? 1 : 0
    border.color: "#04ECD5"

    TextInput {
        id: input

        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        focus: true
        activeFocusOnTab: true
        selectByMouse: true
        color: "white"
        selectionColor: "#04ECD5"
        selectedTextColor: "black"
        font.family: "Roboto"
        font.pixelSize: 15
        echoMode: root.isPassword ? TextInput.Password : TextInput.Normal
        inputMethodHints: root.isPassword ? Qt.ImhHiddenText | Qt.ImhSensitiveData : Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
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
        text: root.placeholder
        textFormat: Text.PlainText
        font: input.font
        color: "white"
        opacity: 0.6
        visible: input.text === "" && input.preeditText === ""
    }

}
