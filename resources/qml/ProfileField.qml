import QtQuick 2.15
import QtQuick.Controls 2.15

// One labelled field of the profile page.
Column {
    id: root

    property alias label: caption.text
    property alias text: field.text
    property alias readOnly: field.readOnly
    property alias field: field
    property string description

    signal editingFinished()

    spacing: 8

    Text {
        id: caption

        textFormat: Text.PlainText
        color: "#3A3A3A"
        font.family: "Roboto Mono"
        font.bold: true
        font.pixelSize: 12
    }

    TextField {
        id: field

        width: root.width
        height: 50
        padding: 8
        leftPadding: 12
        selectByMouse: true
        color: "#3A3A3A"
        selectionColor: "#04ECD5"
        selectedTextColor: "black"
        font.family: "Roboto"
        font.pixelSize: 12
        Accessible.role: field.readOnly ? Accessible.StaticText : Accessible.EditableText
        Accessible.name: caption.text
        Accessible.description: root.description
        onEditingFinished: root.editingFinished()
        onActiveFocusChanged: {
            if (activeFocus && !readOnly)
                controller.grabFocus();

        }

        background: Rectangle {
            radius: 4
            color: field.readOnly ? "transparent" : "white"
            border.width: 1
            border.color: field.activeFocus && !field.readOnly ? "#04ECD5" : "#ACACAC"
        }

    }

}
