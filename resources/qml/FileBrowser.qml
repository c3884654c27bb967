import QtMultimedia 5.15
import QtQuick 2.15
import QtQuick.Controls 2.15
import Tarvane 3.0
import "qrc:/js/ComponentFactory.js" as ComponentFactory

// The recordings folder: one row per recording (and sub-folder), the selected
// recording drawn as a waveform above the list, played, located in the
// desktop's file manager or deleted.
Rectangle {
    id: root

    readonly property var provider: controller.fileManager.provider
    readonly property var entries: root.provider ? root.provider.entries : []
    // The selected row, -1 for none.
    property int selectedIndex: -1
    readonly property var selectedEntry: root.selectedIndex >= 0 && root.selectedIndex < root.entries.length ? root.entries[root.selectedIndex] : null
    property bool everSelected: false
    // The path of the recording loaded into the waveform and the player, and
    // its size then: a recording listed while it was being written is loaded
    // again once it has grown.
    property string loadedPath: ""
    property int loadedSize: -1
    readonly property bool playing: player.playbackState === Audio.PlayingState
    property alias audioFile: audioFile
    property alias player: player
    property alias list: list
    property alias band: band
    property alias countText: countText

    // A local file's URL, every part of the path escaped.
    function fileUrl(path) {
        return "file://" + path.split("/").map(encodeURIComponent).join("/");
    }

    function countLabel(count) {
        if (count === 0)
            return "No recordings available";

        return count + (count === 1 ? " file" : " files");
    }

    function select(index) {
        root.everSelected = true;
        root.selectedIndex = index;
        var entry = root.selectedEntry;
        // A folder has nothing to preview: what played goes with the band.
        if (entry && !entry.isFile)
            player.stop();

        if (!entry || !entry.isFile)
            return ;

        var size = entry.size();
        if (entry.path === root.loadedPath && size === root.loadedSize)
            return ;

        root.loadedPath = entry.path;
        root.loadedSize = size;
        player.stop();
        // The same source again would keep what the player read before.
        player.source = "";
        player.source = root.fileUrl(entry.path);
        audioFile.loadOverview(entry.path);
    }

    // Plays the row, or stops it when it is the one playing: decided from the
    // player, so that a row played before, another row played since or a
    // recording that reached its end all start again with one click.
    function play(index) {
        var wasPlaying = root.playing && root.selectedIndex === index && root.selectedEntry && root.selectedEntry.path === root.loadedPath;
        root.select(index);
        if (!root.selectedEntry || !root.selectedEntry.isFile)
            return ;

        if (wasPlaying)
            player.stop();
        else
            player.play();
    }

    // After the folder changed: the selection follows its recording, and goes
    // when the recording is gone.
    function followListing() {
        var index = -1;
        for (var i = 0; i < root.entries.length; ++i) {
            if (root.entries[i].path === root.loadedPath && root.loadedPath !== "")
                index = i;

        }
        if (index < 0 && root.loadedPath !== "") {
            player.stop();
            player.source = "";
            root.loadedPath = "";
        }
        root.selectedIndex = index;
        // The loaded recording grew meanwhile (it was still being written).
        if (index >= 0 && !root.playing && root.entries[index].size() !== root.loadedSize)
            root.select(index);
        // The first listing with entries selects its first row.
        if (!root.everSelected && root.entries.length > 0)
            root.select(0);

    }

    function confirmDelete(path) {
        var dialog = ComponentFactory.create(window, "qrc:/qml/DialogConfirmation.qml");
        if (!dialog)
            return ;

        dialog.title = "Delete Recording";
        dialog.subtitle = "Are you sure you want to delete the selected recording?";
        dialog.confirmButtonColor = "red";
        var provider = root.provider;
        dialog.accepted.connect(function() {
            provider.removeFile(path);
        });
        dialog.open();
    }

    color: "white"
    clip: true
    onEntriesChanged: root.followListing()
    onVisibleChanged: {
        if (visible)
            list.forceActiveFocus();

    }
    onActiveFocusChanged: {
        if (activeFocus) {
            var row = list.itemAtIndex(root.selectedIndex);
            if (row)
                row.forceActiveFocus();
            else
                list.forceActiveFocus();
        }
    }
    Component.onCompleted: {
        if (root.entries.length > 0)
            root.select(0);

    }

    AudioFile {
        id: audioFile

        sampleRate: controller.audioManager.sampleRate
    }

    Audio {
        id: player

        autoPlay: false
        autoLoad: true
        notifyInterval: 30
    }

    Connections {
        function onInvitationReceived() {
            for (var i = 0; i < list.count; ++i) {
                var row = list.itemAtIndex(i);
                if (row && row.menu.opened) {
                    controller.fileManager.hideViewController();
                    row.menu.close();
                }
            }
        }

        target: controller.sessionManager
    }

    Text {
        objectName: "browserTitle"
        x: 20
        y: 20
        text: root.provider ? root.provider.name : ""
        textFormat: Text.PlainText
        font.family: "Roboto"
        font.weight: Font.Medium
        font.bold: true
        font.pixelSize: 24
        font.capitalization: Font.Capitalize
        color: "#72777B"

        Text {
            id: countText

            objectName: "recordingsCount"
            anchors.verticalCenter: parent.verticalCenter
            x: root.width - 40 - width - parent.x
            text: root.countLabel(root.entries.length)
            textFormat: Text.PlainText
            font.family: "Roboto"
            font.pixelSize: 20
            font.bold: true
            color: "#72777B"
        }

    }

    Item {
        id: band

        objectName: "previewBand"
        x: -2
        y: 70
        width: root.width + 2
        height: 80
        visible: root.selectedEntry !== null && root.selectedEntry.isFile

        WaveformView {
            id: waveform

            objectName: "waveform"
            anchors.fill: parent
            clip: true
            color: "#55000000"
            file: audioFile
            showCenterLine: true
        }

        Rectangle {
            objectName: "playHead"
            width: 2
            height: parent.height
            color: "black"
            x: player.duration > 0 ? player.position / player.duration * band.width : 0
            visible: root.playing
        }

        MouseArea {
            objectName: "seekArea"
            anchors.fill: parent
            onClicked: function(mouse) {
                if (player.duration > 0)
                    player.seek(mouse.x * player.duration / band.width);

                if (!root.playing)
                    player.play();

            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: "#33000000"
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: "#33000000"
        }

    }

    ListView {
        id: list

        objectName: "recordingsList"
        anchors.fill: parent
        anchors.topMargin: 150
        clip: true
        spacing: -1
        model: root.entries
        focus: root.visible
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: "Recordings List"

        ScrollBar.vertical: ScrollBar {
            rightPadding: 15
            width: 8 + 15
            policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            contentItem: Rectangle {
                implicitWidth: 8
                radius: 4
                color: "#D8D8D8"
            }

        }

        delegate: Rectangle {
            id: row

            required property var modelData
            required property int index
            readonly property bool selected: root.selectedIndex === row.index
            property alias menu: menu

            objectName: "recordingRow_" + row.index
            width: list.width
            height: 80
            z: row.selected ? 1 : 0
            color: rowMouse.containsMouse && !row.selected ? "white" : "#FCFCFD"
            border.width: 1
            border.color: row.selected ? "#B1B3B5" : "#EEEEEF"
            activeFocusOnTab: true
            Accessible.role: Accessible.ListItem
            Accessible.name: row.modelData.name
            Accessible.description: row.modelData.name
            Accessible.onPressAction: root.play(row.index)
            Keys.onSpacePressed: root.play(row.index)

            MouseArea {
                id: rowMouse

                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.select(row.index)
            }

            Row {
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 20

                Icon {
                    objectName: "playButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 36
                    height: 36
                    visible: row.modelData.isFile
                    clickable: true
                    imageSource: row.selected && root.playing ? "qrc:/icons/pause.svg" : "qrc:/icons/play.svg"
                    onClicked: root.play(row.index)
                }

                Text {
                    objectName: "recordingName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(350, implicitWidth)
                    text: row.modelData.name
                    textFormat: Text.PlainText
                    font.family: "Roboto"
                    font.pixelSize: 16
                    color: rowMouse.pressed ? "black" : "#72777B"
                }

                Text {
                    objectName: "recordingSize"
                    anchors.verticalCenter: parent.verticalCenter
                    rightPadding: 16
                    visible: row.modelData.isFile
                    text: row.modelData.isFile ? Math.floor(row.modelData.size() / 1000) + " Kb" : ""
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignRight
                    font.family: "Roboto Mono"
                    font.pixelSize: 14
                    color: "#72777B"
                }

            }

            Icon {
                id: more

                objectName: "moreButton"
                anchors.right: parent.right
                anchors.rightMargin: 50
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                visible: row.modelData.isFile
                clickable: true
                imageSource: "qrc:/icons/more.svg"
                onClicked: menu.open()

                Menu {
                    id: menu

                    objectName: "rowMenu"
                    y: more.height
                    font.family: "Roboto"

                    MenuItem {
                        objectName: "openFolderItem"
                        text: "Open containing folder"
                        icon.source: "qrc:/icons/" + "more-folder.svg"
                        onTriggered: controller.fileManager.openContainingFolder()
                    }

                    MenuItem {
                        objectName: "deleteItem"
                        text: "Delete"
                        icon.source: "qrc:/icons/more-delete.svg"
                        onTriggered: root.confirmDelete(row.modelData.path)
                    }

                }

            }

        }

    }

}
