import QtQuick 2.15

// The page shown while a user is signed in: the navigation column and,
// beside it, the contacts or notifications pane with the session queue, or
// the profile page.
Rectangle {
    id: root

    property var sessionManager: controller.sessionManager
    property alias navigation: navigation
    property alias contacts: contacts
    property alias notifications: notifications
    property alias queueContainer: queueContainer
    property alias profile: profile
    property alias settings: settings
    property alias fileBrowser: fileBrowser

    // The page is made once a run: at sign-out it forgets what the user
    // left in it, so that the next user starts afresh.
    function reset() {
        navigation.currentIndex = 0;
        contacts.reset();
        queueContainer.queue.reset();
        profile.reset();
    }

    color: "#F8F8FA"
    onActiveFocusChanged: {
        if (activeFocus)
            navigation.setSelected(0);

    }

    Connections {
        function onUserChanged(user) {
            if (!user)
                root.reset();

        }

        target: controller.userManager
    }

    Navigation {
        id: navigation

        objectName: "navigation"
        z: 1
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.topMargin: 56
        anchors.bottom: parent.bottom
        width: 80
        onSelect: {
            var targets = [profile, contacts, notifications, settings, fileBrowser];
            var target = index >= -1 && index <= 3 ? targets[index + 1] : null;
            if (target)
                target.forceActiveFocus();

        }
    }

    Rectangle {
        // Greys the page while a session runs.
        anchors.fill: parent
        color: "#F3F3F6"
        opacity: root.sessionManager.activeSession ? 1 : 0

        Behavior on opacity {
            NumberAnimation {
                duration: 500
            }

        }

    }

    FocusScope {
        id: content

        anchors.left: navigation.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        Keys.onEscapePressed: navigation.setSelected(0)

        Item {
            id: panes

            anchors.left: parent.left
            anchors.top: parent.top
            anchors.topMargin: 56
            anchors.bottom: parent.bottom
            width: Math.min(320, parent.width)
            visible: navigation.currentIndex === 0 || navigation.currentIndex === 1

            Contacts {
                id: contacts

                objectName: "contactsPane"
                anchors.fill: parent
                visible: navigation.currentIndex === 0
            }

            Notifications {
                id: notifications

                objectName: "notificationsPane"
                anchors.fill: parent
                visible: navigation.currentIndex === 1
            }

        }

        QueueContainer {
            id: queueContainer

            objectName: "queueContainer"
            anchors.left: panes.right
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 56
            anchors.bottom: parent.bottom
            visible: panes.visible
        }

        Profile {
            id: profile

            objectName: "profilePage"
            anchors.fill: parent
            anchors.topMargin: 56
            visible: navigation.currentIndex === -1
        }

        Settings {
            id: settings

            objectName: "settingsPage"
            anchors.fill: parent
            anchors.topMargin: 56
            visible: navigation.currentIndex === 2
        }

        FileBrowser {
            id: fileBrowser

            objectName: "fileBrowser"
            anchors.fill: parent
            anchors.topMargin: 56
            visible: navigation.currentIndex === 3
        }

    }

}
