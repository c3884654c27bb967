import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/js/Picture.js" as Picture

// One channel strip of the session's mixer, bound to one participant: its
// picture, the monitor button (own track) or the route button (a peer's), the
// mute button, a vertical level meter that the audio callback feeds and the
// gain slider.
FocusScope {
    id: root

    property int trackNumber: 0
    property var model: null
    property string monitorDescription
    property string routeDescription
    property string muteDescription
    property string gainDescription
    property var sessionManager: controller.sessionManager
    property string apiUrl: controller.networkManager.apiUrl
    readonly property bool isSelf: root.model !== null && root.model === root.sessionManager.self
    readonly property var routeNames: ["LR", "L", "R"]
    // The monitor button's state before the mute button unchecked it.
    property bool monitorBeforeMute: false
    property bool ready: false

    function adopt() {
        if (!root.model)
            return ;

        root.ready = false;
        root.model.volumeMeter = meter.instance;
        gain.value = root.model.gain;
        mute.checked = root.model.muted;
        if (root.isSelf) {
            if (mute.checked)
                root.monitorBeforeMute = false;
            else
                monitor.checked = root.model.monitor;
        }
        root.ready = true;
    }

    onModelChanged: root.adopt()
    Component.onCompleted: root.adopt()

    Row {
        anchors.fill: parent
        spacing: 10

        Item {
            id: left

            width: Math.max(0, (root.width - 10) / 2)
            height: parent.height

            ProfilePicture {
                objectName: "trackPicture"
                anchors.top: parent.top
                width: parent.width
                height: width
                name: root.model ? String(root.model.name || "") : ""
                imageSource: root.model ? Picture.userPictureUrl(root.apiUrl, String(root.model.id || "")) : ""
            }

            Button {
                id: monitor

                objectName: "monitorButton"
                anchors.bottom: mute.top
                anchors.bottomMargin: 10
                width: parent.width
                height: width
                visible: root.isSelf
                enabled: !mute.checked
                checkable: true
                hoverEnabled: true
                padding: 4
                Accessible.role: Accessible.Button
                Accessible.description: root.monitorDescription
                onCheckedChanged: {
                    if (root.ready && root.isSelf && root.sessionManager.self)
                        root.sessionManager.self.monitor = checked;

                }

                contentItem: Icon {
                    imageSource: "qrc:/icons/headphones.svg"
                    color: monitor.checked ? "white" : "#5C5861"
                }

                background: Rectangle {
                    color: "transparent"
                    radius: 4
                    border.width: 1
                    border.color: monitor.checked ? "white" : "#5C5861"
                }

                PlainToolTip {
                    visible: monitor.hovered
                    text: "When Monitoring is disabled, your audio is still sent to peers, but your audio isn't included in your local output mix."
                }

            }

            Button {
                id: route

                objectName: "routeButton"
                anchors.bottom: mute.top
                anchors.bottomMargin: 10
                width: parent.width
                height: width
                visible: root.model !== null && !root.isSelf
                hoverEnabled: true
                padding: 0
                text: root.model ? (root.routeNames[root.model.route] || "") : ""
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.description: root.routeDescription
                onClicked: {
                    if (root.model)
                        root.model.route = (root.model.route + 1) % 3;

                }

                contentItem: Text {
                    text: route.text
                    textFormat: Text.PlainText
                    font.family: "Roboto Mono"
                    font.pixelSize: 12
                    font.capitalization: Font.AllUppercase
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                background: Rectangle {
                    color: "transparent"
                    radius: 4
                    border.width: 1
                    border.color: "white"
                }

                PlainToolTip {
                    visible: route.hovered
                    text: "Route participant audio to left and right, left or right only."
                }

            }

            Button {
                id: mute

                objectName: "muteButton"
                anchors.bottom: parent.bottom
                width: parent.width
                height: width
                checkable: true
                hoverEnabled: true
                padding: 0
                text: root.trackNumber
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.description: root.muteDescription
                onCheckedChanged: {
                    if (!root.ready || !root.model)
                        return ;

                    root.model.muted = checked;
                    if (!root.isSelf)
                        return ;

                    if (checked) {
                        root.monitorBeforeMute = monitor.checked;
                        monitor.checked = false;
                    } else {
                        monitor.checked = root.monitorBeforeMute;
                        // Written again even when it did not change.
                        root.sessionManager.self.monitor = monitor.checked;
                    }
                }

                contentItem: Text {
                    text: mute.text
                    textFormat: Text.PlainText
                    font.family: "Roboto Mono"
                    font.pixelSize: 12
                    font.capitalization: Font.AllUppercase
                    color: mute.checked ? "#5C5861" : "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                background: Rectangle {
                    color: "transparent"
                    radius: 4
                    border.width: 1
                    border.color: mute.checked ? "#5C5861" : "white"
                }

                PlainToolTip {
                    visible: mute.hovered
                    text: "When muted, your audio is neither sent to peers, nor included in your local output mix."
                }

            }

        }

        Row {
            width: Math.max(0, (root.width - 10) / 2)
            height: parent.height
            spacing: 8

            VerticalMeter {
                id: meter

                objectName: "trackMeter"
                width: (parent.width - parent.spacing) / 2
                height: parent.height
            }

            Slider {
                id: gain

                objectName: "gainSlider"
                width: (parent.width - parent.spacing) / 2
                height: parent.height
                orientation: Qt.Vertical
                from: 0
                to: 1.5
                value: 1
                padding: 0
                topPadding: width
                bottomPadding: width
                hoverEnabled: true
                Accessible.description: root.gainDescription
                onValueChanged: {
                    if (root.ready && root.model)
                        root.model.gain = value;

                }

                background: Rectangle {
                    x: gain.leftPadding + (gain.availableWidth - width) / 2
                    y: gain.topPadding
                    width: gain.width / 2
                    height: gain.availableHeight
                    radius: 4
                    color: Qt.darker("white", 1.2)
                    opacity: 0.75

                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: (1 - gain.visualPosition) * parent.height
                        radius: 4
                        color: "white"
                    }

                }

                handle: Rectangle {
                    x: gain.leftPadding + (gain.availableWidth - width) / 2
                    y: gain.topPadding + gain.visualPosition * (gain.availableHeight - height)
                    width: gain.width * 2
                    height: width
                    radius: 13
                    color: "white"
                }

                PlainToolTip {
                    objectName: "gainToolTip"
                    visible: gain.hovered && root.gainDescription !== ""
                    text: root.gainDescription
                }

            }

        }

    }

}
