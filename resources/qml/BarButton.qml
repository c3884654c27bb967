import QtQuick 2.15
import QtQuick.Controls 2.15

// A button of the session page's bars: white icon and border on the dark
// bar; checked, white with a grey icon. Tooltips after a second, for five.
IconButton {
    id: root

    width: 72
    height: 40
    padding: 8
    color: "white"
    iconColor: root.checked ? "#7E7985" : "white"
    border.color: "white"
    ToolTip.visible: hovered && ToolTip.text !== ""
    ToolTip.delay: 1000
    ToolTip.timeout: 5000
    Accessible.name: Accessible.description
}
