import QtGraphicalEffects 1.15
import QtMultimedia 5.15
import QtQuick 2.15
import QtQuick.Controls 2.15

// The choice of the camera, with (hasPreview) its preview and the switch that
// makes the session recording record video too. It reads and writes
// `cameraManager` and `settingsManager`; it keeps no state of its own.
Column {
    id: root

    property bool hasPreview: true
    property var cameraManager: controller.cameraManager
    property var settingsManager: controller.settingsManager

    // The first real camera when the selected one is gone, or no camera when
    // none is left.
    function keepSelectionValid() {
        var cameras = root.cameraManager.cameras;
        if (cameras.indexOf(root.cameraManager.selectedCamera) !== -1)
            return ;

        if (cameras.length > 1) {
            cameraList.currentIndex = 1;
            root.cameraManager.selectedCamera = cameras[1];
            if (root.hasPreview)
                root.cameraManager.restartPreview();

        } else {
            cameraList.currentIndex = 0;
            root.cameraManager.selectedCamera = "";
        }
        cameraList.currentIndex = Qt.binding(root.selectedIndex);
    }

    // The selected camera's entry; no selection shows the first entry ("No
    // camera selected").
    function selectedIndex() {
        var cameras = root.cameraManager.cameras;
        var selected = root.cameraManager.selectedCamera;
        var index = cameras.indexOf(selected);
        return index === -1 && selected === "" && cameras.length > 0 ? 0 : index;
    }

    function visibilityChanged() {
        if (!root.hasPreview) {
            root.cameraManager.requestCameraUsagePermission();
            return ;
        }
        if (root.visible)
            root.cameraManager.startPreview();
        else
            root.cameraManager.stopPreview();
    }

    width: parent ? parent.width : implicitWidth
    spacing: 20
    onVisibleChanged: root.visibilityChanged()
    Component.onCompleted: {
        if (root.visible)
            root.visibilityChanged();

    }
    Component.onDestruction: {
        if (root.hasPreview && root.visible)
            root.cameraManager.stopPreview();

    }
    onActiveFocusChanged: {
        if (activeFocus)
            cameraList.forceActiveFocus();

    }

    Connections {
        function onCamerasChanged() {
            root.keepSelectionValid();
        }

        target: root.cameraManager
    }

    Item {
        width: root.width
        height: Math.max(cameraText.height, cameraList.height)

        Column {
            id: cameraText

            anchors.left: parent.left
            anchors.right: cameraList.left
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Text {
                text: "Camera"
                textFormat: Text.PlainText
                font.family: "Roboto"
                font.pixelSize: 16
                font.bold: true
                color: "#54565B"
            }

            Text {
                width: parent.width
                text: "Select and preview your video camera"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: "Roboto"
                font.pixelSize: 14
                color: "#72777B"
            }

        }

        Dropdown {
            id: cameraList

            objectName: "cameraDropdown"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: root.width / 3
            description: "Choose camera device"
            model: root.cameraManager.cameras
            enabled: count > 0
            displayText: count > 0 ? currentText : "No cameras available"
            currentIndex: root.selectedIndex()
            onActivated: {
                root.cameraManager.selectedCamera = model[index];
                if (root.hasPreview)
                    root.cameraManager.restartPreview();

                currentIndex = Qt.binding(root.selectedIndex);
            }
        }

    }

    Rectangle {
        id: preview

        objectName: "cameraPreview"
        width: root.width
        height: root.hasPreview ? root.width / 2 : 0
        visible: root.hasPreview
        radius: 4
        color: "grey"
        clip: true

        Rectangle {
            id: previewMask

            anchors.fill: parent
            radius: 4
            visible: false
        }

        VideoOutput {
            anchors.fill: parent
            visible: root.hasPreview && root.visible
            source: root.hasPreview ? root.cameraManager.previewProvider : null
            fillMode: VideoOutput.PreserveAspectCrop
            orientation: root.cameraManager.previewProvider ? root.cameraManager.previewProvider.rotation : 0
            layer.enabled: true

            layer.effect: OpacityMask {
                maskSource: previewMask
            }

        }

    }

    Item {
        width: root.width
        height: root.hasPreview ? Math.max(recordText.height, recordSwitch.height) : 0
        visible: root.hasPreview

        Column {
            id: recordText

            anchors.left: parent.left
            anchors.right: recordSwitch.left
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Text {
                text: "Record video"
                textFormat: Text.PlainText
                font.family: "Roboto"
                font.pixelSize: 16
                font.bold: true
                color: "#54565B"
            }

            Text {
                width: parent.width
                text: "Enable video recording when using the built-in recording function"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: "Roboto"
                font.pixelSize: 14
                color: "#72777B"
            }

        }

        ToggleSwitch {
            id: recordSwitch

            objectName: "recordVideoSwitch"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            Accessible.description: "Enable video recording when using the built-in recording function"
            Component.onCompleted: checked = root.settingsManager.recordVideo
            onCheckedChanged: root.settingsManager.recordVideo = checked
        }

    }

}
