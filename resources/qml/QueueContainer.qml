import QtQuick 2.15

// The queue while someone is queued, the welcome view otherwise.
FocusScope {
    id: root

    property var sessionManager: controller.sessionManager
    readonly property bool hasQueue: !!root.sessionManager.queueModel && root.sessionManager.queueModel.length > 0
    property alias queue: queue
    property alias welcome: welcome

    onActiveFocusChanged: {
        if (activeFocus)
            (root.hasQueue ? queue : welcome).forceActiveFocus();

    }

    Rectangle {
        anchors.fill: parent
        color: "white"
    }

    Queue {
        id: queue

        objectName: "queue"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 24
        height: implicitHeight
        sessionManager: root.sessionManager
        visible: root.hasQueue
    }

    QueueWelcome {
        id: welcome

        objectName: "queueWelcome"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 24
        height: implicitHeight
        visible: !root.hasQueue
    }

}
