import QtQuick 2.15
import QtQuick.Controls 2.15

// The pages' tool tip: the style's, shown after a second of hovering for five
// seconds, with its text drawn as written. The style's shared tool tip (the
// attached ToolTip.text) reads its text as markup, so that a name in it could
// load a picture from anywhere; the pages use this one instead.
ToolTip {
    id: root

    delay: 1000
    timeout: 5000

    contentItem: Text {
        objectName: "toolTipText"
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        wrapMode: Text.Wrap
        color: root.palette.toolTipText
    }

}
