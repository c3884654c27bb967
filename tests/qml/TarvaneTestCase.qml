import QtQuick 2.15
import QtTest 1.15

// The base of every page test: runs once the window is shown and fails a test
// during which QML reported any warning.
TestCase {
    id: testCase

    property int accountCount: 0
    property bool windowActivated: false

    // Fails the running test when QML warned since the last check.
    function verifyNoWarnings() {
        var warnings = qmlWarnings.take();
        if (warnings.length > 0)
            fail("QML warnings:\n" + warnings.join("\n"));

    }

    // The next QML warning that contains text is part of the test.
    function expectWarning(text) {
        qmlWarnings.expect(text);
    }

    // A fresh account on the fake service, signed in through the user manager.
    function signIn(name) {
        testCase.accountCount += 1;
        var email = "user" + testCase.accountCount + "." + Date.now() + "@example.org";
        fakeService.addAccount(name === undefined ? "Ann Lee" : name, email, "secret");
        controller.userManager.signin(email, "secret");
        tryVerify(function() {
            return controller.userManager.user !== null;
        }, 20000, "the user is signed in");
        return email;
    }

    function signOut() {
        if (controller.userManager.user !== null)
            controller.userManager.logout();

    }

    // The first item below root (root included) with this objectName.
    function findByName(root, name) {
        if (!root)
            return null;

        if (root.objectName === name)
            return root;

        var children = root.children || [];
        for (var i = 0; i < children.length; ++i) {
            var found = findByName(children[i], name);
            if (found)
                return found;

        }
        // Popups and dialogs are no items: look into their parts.
        var parts = [root.contentItem, root.header, root.footer];
        for (var j = 0; j < parts.length; ++j) {
            if (!parts[j] || parts[j] === root)
                continue;

            var inPart = findByName(parts[j], name);
            if (inPart)
                return inPart;

        }
        return null;
    }

    function cleanup() {
        verifyNoWarnings();
    }

    // Keys go to the active window only: on a loaded machine the window can be
    // shown a while before it becomes active. Latched, so that a dialog taking
    // the focus during a test changes nothing.
    when: windowShown && windowActivated
    Component.onCompleted: {
        if (Qt.application.state === Qt.ApplicationActive)
            windowActivated = true;

    }

    Connections {
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                testCase.windowActivated = true;

        }

        target: Qt.application
    }

}
