import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/js/Picture.js" as Picture

// Picks one contact from `model`. However it closes, it is rejected and
// destroyed; confirming emits `accepted` first.
DialogBase {
    id: root

    property var model
    property var selectedContact: undefined
    property string buttonOk: "CONFIRM"
    property string buttonCancel: "CANCEL"

    function onConfirm() {
        root.accept();
    }

    function onCancel() {
        root.reject();
    }

    width: 400
    height: 500
    onClosed: root.destroy()
    onVisibleChanged: {
        if (visible && list.currentItem)
            list.currentItem.forceActiveFocus();

    }

    contentItem: Item {
        ListView {
            id: list

            objectName: "dialogContactsList"
            anchors.fill: parent
            anchors.leftMargin: -25
            anchors.rightMargin: -25
            clip: true
            keyNavigationEnabled: true
            model: root.model

            delegate: AbstractButton {
                id: row

                required property var modelData
                required property int index
                readonly property bool selected: root.selectedContact === row.modelData

                objectName: "dialogContactRow" + row.index
                width: ListView.view.width
                height: 80
                hoverEnabled: true
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: String(row.modelData.user.name || "")
                Accessible.onPressAction: root.selectedContact = row.modelData
                onClicked: root.selectedContact = row.modelData

                background: Rectangle {
                    color: row.selected || row.pressed ? "#04ECD5" : row.hovered ? Qt.darker("#F3F3F6", 1.125) : "transparent"
                }

                contentItem: Item {
                    ProfilePicture {
                        id: picture

                        anchors.left: parent.left
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        anchors.margins: 20
                        width: height
                        name: String(row.modelData.user.name || "")
                        imageSource: Picture.userPictureUrl(controller.networkManager.apiUrl, String(row.modelData.user.id || ""))
                        showStatus: true
                        online: row.modelData.presence === "online"
                    }

                    Text {
                        anchors.left: picture.right
                        anchors.right: parent.right
                        anchors.margins: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: String(row.modelData.user.name || "")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: row.selected || row.pressed ? "black" : "#72777B"
                        font.family: "Roboto"
                        font.pixelSize: 16
                    }

                }

            }

        }

        Text {
            anchors.centerIn: parent
            visible: list.count === 0
            text: "You have no contacts"
            textFormat: Text.PlainText
            color: "#72777B"
            font.family: "Roboto"
            font.pixelSize: 12
        }

    }

    footer: Item {
        implicitHeight: 70

        Row {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -10
            spacing: 20

            RoundedButton {
                objectName: "dialogCancelButton"
                text: root.buttonCancel
                color: "transparent"
                pressedColor: Qt.darker("#F3F3F6", 1.125)
                border.color: "black"
                textColor: "black"
                onClicked: root.onCancel()
            }

            RoundedButton {
                objectName: "dialogOkButton"
                text: root.buttonOk
                enabled: root.selectedContact !== undefined
                onClicked: root.onConfirm()
            }

        }

    }

}
