import QtQuick 2.15

// The secondary label of the pages. Shows its text as plain text: labels
// often carry what users or the service wrote.
Text {
    color: "#72777B"
    font.family: "Roboto"
    font.pixelSize: 12
    textFormat: Text.PlainText
}
