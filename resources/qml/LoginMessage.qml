import QtQuick 2.15

// The message row of the sign-up and recovery forms: each `info` of the user
// manager in white, each `error` in red, shown for `timeout` ms.
Text {
    id: root

    property int timeout: 10000
    // Whether the form is shown: only a shown form moves the focus here.
    property bool shown: true

    function show(message, messageColor) {
        root.text = message;
        root.color = messageColor;
        if (root.shown)
            root.forceActiveFocus();

        clearTimer.restart();
    }

    height: 12
    horizontalAlignment: Text.AlignHCenter
    textFormat: Text.PlainText
    elide: Text.ElideRight
    color: "white"
    font.family: "Roboto"
    font.pixelSize: 12
    Accessible.role: Accessible.StaticText
    Accessible.name: root.text

    Connections {
        function onInfo(infoString) {
            root.show(infoString, "white");
        }

        function onError(errorString) {
            root.show(errorString, "#FF6B6B");
        }

        target: controller.userManager
    }

    Timer {
        id: clearTimer

        interval: root.timeout
        onTriggered: root.text = ""
    }

}
