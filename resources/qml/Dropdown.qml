import QtQuick 2.15
import QtQuick.Controls 2.15

// A drop-down list box in the pages' style.
ComboBox {
    id: root

    property string description

    // Makes an entry of the open list the current one, as a click on it does.
    function pick(index) {
        root.currentIndex = index;
        root.activated(index);
        root.popup.close();
    }

    padding: 4
    font.family: "Roboto"
    font.pixelSize: 14
    hoverEnabled: true
    Accessible.role: Accessible.ComboBox
    Accessible.description: root.description

    delegate: ItemDelegate {
        width: root.width
        highlighted: ListView.isCurrentItem
        Accessible.role: Accessible.ListItem
        Accessible.name: itemText.text

        contentItem: Text {
            id: itemText

            text: root.textRole ? (Array.isArray(root.model) ? modelData[root.textRole] : model[root.textRole]) : modelData
            textFormat: Text.PlainText
            font: root.font
            color: "#54565B"
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }

    }

    indicator: Icon {
        x: root.width - width - root.rightPadding * 2 / 3
        y: root.topPadding + (root.availableHeight - height) / 2
        width: 16
        height: 16
        imageSource: "qrc:/icons/dropdown-arrow.svg"
    }

    contentItem: Text {
        leftPadding: root.leftPadding * 2
        rightPadding: root.indicator.width + root.spacing
        text: root.displayText
        textFormat: Text.PlainText
        font: root.font
        color: "#54565B"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 40
        color: "#F6F6F8"
        radius: 4
        border.width: root.popup.visible || root.hovered ? 1 : 0
        border.color: "#B0B3B5"
    }

    popup: Popup {
        y: root.height - 4
        width: root.width
        implicitHeight: contentItem.implicitHeight + 2
        padding: 1
        onOpened: list.forceActiveFocus()
        onClosed: root.forceActiveFocus()

        contentItem: ListView {
            id: list

            clip: true
            implicitHeight: contentHeight
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex
            Keys.onReturnPressed: root.pick(list.currentIndex)
            Keys.onEnterPressed: root.pick(list.currentIndex)
            Keys.onSpacePressed: root.pick(list.currentIndex)
            Accessible.role: Accessible.List
            Accessible.name: root.description

            ScrollIndicator.vertical: ScrollIndicator {
            }

        }

        background: Rectangle {
            color: "white"
            border.width: 1
            border.color: "#B0B3B5"
        }

    }

}
