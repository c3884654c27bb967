import QtGraphicalEffects 1.15
import QtQuick 2.15

// A user's round picture. It asks the service for imageSource itself and shows
// the picture only when the service has one (status 200); otherwise the
// initials of `name` stay visible. Every successful load asks for a new
// "?version=" so a picture uploaded meanwhile is not served from the cache.
Rectangle {
    id: root

    property string imageSource
    property string name
    property int version: 0
    property bool showStatus: false
    property bool online: false
    property bool inSession: false
    property color indicatorColor: "red"
    property bool showRemove: false
    property real padding: 0
    property color maskColor: root.color
    property var request: null
    readonly property string initials: root.initialsOf(root.name)
    readonly property bool hovered: mouse.containsMouse

    signal remove()

    // Every letter A-Z or a-z that begins the name or follows a whitespace
    // character, each with the whitespace before it ("John Smith" gives "J S").
    function initialsOf(text) {
        var found = (text || "").match(/(^|\s)[A-Za-z]/g);
        return found ? found.join("") : "";
    }

    function load() {
        picture.source = "";
        if (root.request)
            root.request.abort();

        if (root.imageSource === "")
            return ;

        var request = new XMLHttpRequest();
        root.request = request;
        request.onreadystatechange = function() {
            if (request !== root.request || request.readyState !== XMLHttpRequest.DONE)
                return ;

            if (request.status === 200 && root.imageSource !== "") {
                picture.source = root.imageSource + "?version=" + root.version;
                root.version += 1;
            }
        };
        request.open("GET", root.imageSource);
        request.send();
    }

    implicitWidth: 128
    implicitHeight: 128
    radius: width / 2
    color: Qt.darker("#F3F3F6", 1.5)
    Accessible.role: Accessible.Graphic
    Accessible.name: root.name
    onImageSourceChanged: root.load()
    Component.onDestruction: {
        if (root.request)
            root.request.abort();

    }

    Text {
        objectName: "initials"
        anchors.fill: parent
        anchors.margins: 8
        text: root.initials
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: "#72777B"
        font.family: "Roboto"
        font.weight: Font.Light
        font.pixelSize: Math.max(1, root.height / 3)
    }

    Image {
        id: picture

        objectName: "picture"
        anchors.fill: parent
        anchors.margins: root.padding
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        smooth: true
        visible: false
    }

    Rectangle {
        id: mask

        anchors.fill: picture
        radius: width / 2
        color: root.maskColor
        visible: false
    }

    OpacityMask {
        anchors.fill: picture
        source: picture
        maskSource: mask
        visible: picture.status === Image.Ready
    }

    Rectangle {
        objectName: "removeOverlay"
        anchors.fill: parent
        radius: width / 2
        color: "#FF494C"
        visible: root.showRemove && mouse.containsMouse

        Icon {
            anchors.centerIn: parent
            width: 24
            height: 24
            color: "white"
            imageSource: "qrc:/icons/trash.svg"
        }

    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        enabled: root.showRemove
        hoverEnabled: root.showRemove
        cursorShape: root.showRemove ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            if (root.showRemove)
                root.remove();

        }
    }

    Badge {
        objectName: "statusBadge"
        visible: root.showStatus
        height: root.height / 3.5
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: -height / 16
        anchors.rightMargin: -height / 16
        border.width: 1
        border.color: "white"
        color: root.inSession ? "gold" : root.online ? "#00D2BE" : root.indicatorColor
    }

}
