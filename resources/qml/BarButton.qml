import QtQuick 2.15
import QtQuick.Controls 2.15

// A button of the session page's bars: white icon and border on the dark
// bar; checked, white with a grey icon. Its tool tip shows after a second, for five.
IconButton {
    id: root

    property string toolTip

    width: 72
    height: 40
    padding: 8
    color: "white"
    iconColor: root.checked ? "#7E7985" : "white"
    border.color: "white"
    Accessible.name: Accessible.description

    PlainToolTip {
        objectName: "toolTip"
        visible: root.hovered && root.toolTip !== ""
        text: root.toolTip
    }

}
