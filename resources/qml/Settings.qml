import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "qrc:/js/ComponentFactory.js" as ComponentFactory

// The settings page: the list of sections at the left and, at the right, the
// panel of the current one. The panels are made once, when the page is, so
// that they keep what they show for as long as the home page lives.
Rectangle {
    id: root

    // What each section shows: a page component of the resources (an empty
    // slot when it cannot be made).
    property var sections: [{
        "label": "General",
        "description": "General Settings",
        "panel": "qrc:/qml/GeneralSettings.qml"
    }, {
        "label": "Audio",
        "description": "Audio Settings",
        "panel": "qrc:/qml/AudioSettings.qml"
    }, {
        "label": "Video",
        "description": "Video Settings",
        "panel": "qrc:/qml/VideoSettings.qml"
    }, {
        "label": "Network",
        "description": "Network Settings",
        "panel": "qrc:/qml/NetworkSettings.qml"
    }]
    property int currentIndex: 0
    property alias panelStack: panelStack
    property alias sectionList: sectionList

    function select(index) {
        root.currentIndex = index;
    }

    // The panel shown for a section.
    function panel(index) {
        return index >= 0 && index < panelStack.children.length ? panelStack.children[index] : null;
    }

    function showFirstSection() {
        root.currentIndex = 0;
        var entry = sectionList.itemAtIndex(0);
        if (entry)
            entry.forceActiveFocus();

    }

    color: "white"
    Accessible.role: Accessible.Grouping
    Accessible.name: "Settings"
    Accessible.description: "Adjust audio, video, network or general settings"
    onVisibleChanged: {
        if (!visible)
            root.currentIndex = 0;

    }
    onActiveFocusChanged: {
        if (activeFocus)
            root.showFirstSection();

    }

    MouseArea {
        // Takes every click that no control takes.
        anchors.fill: parent
    }

    Rectangle {
        id: sectionColumn

        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: parent.width * 2 / 8
        color: "#FAFAFC"
        z: 1

        Text {
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 20
            text: "Settings"
            textFormat: Text.PlainText
            font.family: "Roboto"
            font.pixelSize: 24
            font.bold: true
            color: "#54565B"
        }

        ListView {
            id: sectionList

            objectName: "settingsList"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 90
            anchors.bottom: parent.bottom
            interactive: false
            model: root.sections
            currentIndex: root.currentIndex
            Accessible.role: Accessible.List
            Accessible.name: "Settings List"

            delegate: Rectangle {
                id: entry

                required property var modelData
                required property int index
                readonly property bool current: root.currentIndex === entry.index

                objectName: "settingsEntry" + entry.modelData.label
                width: sectionList.width
                height: 50
                color: entry.current ? "#E9F7F5" : entryMouse.containsMouse ? "#72777B" : "transparent"
                activeFocusOnTab: true
                Accessible.role: Accessible.ListItem
                Accessible.name: entry.modelData.label
                Accessible.description: entry.modelData.description
                Accessible.onPressAction: {
                    root.select(entry.index);
                    var shown = root.panel(entry.index);
                    if (shown)
                        shown.forceActiveFocus();

                }
                Keys.onSpacePressed: root.select(entry.index)
                Keys.onReturnPressed: root.select(entry.index)

                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 24
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.modelData.label
                    textFormat: Text.PlainText
                    font.family: "Roboto"
                    font.pixelSize: 16
                    font.bold: true
                    color: entry.current ? "#54565B" : entryMouse.containsMouse ? "white" : "#72777B"
                }

                Rectangle {
                    // The marker of the current entry, reaching past the column.
                    anchors.verticalCenter: parent.verticalCenter
                    x: parent.width - width + 3
                    width: 8
                    height: parent.height
                    radius: 4
                    color: "#00ECD5"
                    visible: entry.current
                }

                Rectangle {
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: 3
                    color: "#04ECD5"
                    visible: entry.activeFocus
                }

                MouseArea {
                    id: entryMouse

                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: root.select(entry.index)
                }

            }

        }

    }

    Item {
        id: panelArea

        anchors.left: sectionColumn.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        Text {
            objectName: "settingsHeading"
            anchors.left: parent.left
            anchors.leftMargin: 40
            anchors.top: parent.top
            anchors.topMargin: 20
            text: root.sections[root.currentIndex].label
            textFormat: Text.PlainText
            font.family: "Roboto"
            font.pixelSize: 24
            font.bold: true
            color: "#54565B"
        }

        StackLayout {
            id: panelStack

            objectName: "settingsPanels"
            anchors.fill: parent
            anchors.margins: 40
            anchors.topMargin: 80
            currentIndex: root.currentIndex
            Keys.onEscapePressed: {
                var entry = sectionList.itemAtIndex(root.currentIndex);
                if (entry)
                    entry.forceActiveFocus();

            }
        }

        Component {
            id: emptySlot

            Item {
            }

        }

        Component.onCompleted: {
            for (var i = 0; i < root.sections.length; ++i) {
                var url = root.sections[i].panel;
                var made = url !== "" ? ComponentFactory.create(panelStack, url) : null;
                if (!made)
                    emptySlot.createObject(panelStack);

            }
        }
    }

}
