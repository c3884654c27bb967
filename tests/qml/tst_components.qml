import QtQuick 2.15
import QtTest 1.15
import "qrc:/js/ComponentFactory.js" as ComponentFactory
import "qrc:/js/Markup.js" as Markup
import "qrc:/js/Picture.js" as Picture
import "qrc:/js/Time.js" as Time
import "qrc:/qml"

Item {
    id: window

    width: 1024
    height: 720

    Component {
        id: iconComponent

        Icon {
            width: 36
            height: 36
            imageSource: "qrc:/icons/warning.svg"
        }

    }

    Component {
        id: dropdownComponent

        Dropdown {
            x: 20
            y: 20
            width: 200
            description: "Choose one"
            model: ["First", "Second", "Third"]
        }

    }

    Component {
        id: toggleComponent

        ToggleSwitch {
            x: 20
            y: 20
        }

    }

    Component {
        id: labelComponent

        TextLabel {
        }

    }

    Component {
        id: plainTextComponent

        Text {
            textFormat: Text.PlainText
            font.family: "Roboto"
            font.pixelSize: 12
        }

    }

    Component {
        id: barButtonComponent

        BarButton {
            x: 100
            y: 100
        }

    }

    TarvaneTestCase {
        id: testCase

        function create(url) {
            var dialog = ComponentFactory.create(window, url);
            verify(dialog, url);
            return dialog;
        }

        function test_factoryCreatesWithTheParent() {
            var dialog = create("qrc:/qml/DialogMessage.qml");
            compare(dialog.parent, window);
            dialog.destroy();
        }

        function test_factoryReportsAMissingComponent() {
            expectWarning("Failed to load component: ");
            compare(ComponentFactory.create(window, "qrc:/qml/NoSuchDialog.qml"), null);
            verify(qmlWarnings.count() === 0);
        }

        function test_since_data() {
            return [{
                "tag": "59 seconds",
                "age": 59,
                "shown": "0 minutes ago"
            }, {
                "tag": "61 minutes",
                "age": 61 * 60,
                "shown": "1 hours ago"
            }, {
                "tag": "5 hours",
                "age": 5 * 3600 + 10,
                "shown": "5 hours ago"
            }, {
                "tag": "in the future",
                "age": -90,
                "shown": "-2 minutes ago"
            }];
        }

        function test_since(data) {
            compare(Time.since(new Date(Date.now() - data.age * 1000)), data.shown);
        }

        function test_sinceOldDatesShowTheDay() {
            var twoDays = new Date(Date.now() - 2 * 86400 * 1000);
            compare(Time.since(twoDays), twoDays.toLocaleDateString(Qt.locale("en_US"), "dd MMM"));
            var longAgo = new Date(Date.now() - 400 * 86400 * 1000);
            compare(Time.since(longAgo), longAgo.toLocaleDateString(Qt.locale("en_US"), "dd MMM yyyy"));
            verify(/^\d\d [A-Z][a-z]{2} \d{4}$/.test(Time.since(longAgo)));
        }

        function test_pictureUrlEncodesTheId_data() {
            return [{
                "tag": "plain",
                "id": "42",
                "url": "http://h/users/42/picture"
            }, {
                "tag": "path and query",
                "id": "../me?x=1#y",
                "url": "http://h/users/..%2Fme%3Fx%3D1%23y/picture"
            }, {
                "tag": "empty",
                "id": "",
                "url": ""
            }];
        }

        function test_pictureUrlEncodesTheId(data) {
            compare(Picture.userPictureUrl("http://h", data.id), data.url);
        }

        function test_inputSendNeedsFourCharactersButEnterAccepts() {
            var dialog = create("qrc:/qml/DialogInput.qml");
            var accepted = signalSpy.createObject(testCase, {
                "target": dialog,
                "signalName": "accepted"
            });
            dialog.title = "Invite a friend";
            dialog.visible = true;
            tryCompare(dialog, "opened", true);
            keyClick("a");
            keyClick("b");
            keyClick("c");
            compare(dialog.inputText, "abc");
            verify(!findByName(dialog, "dialogSendButton").enabled);
            keyClick("d");
            verify(findByName(dialog, "dialogSendButton").enabled);
            keyClick(Qt.Key_Backspace);
            keyClick(Qt.Key_Return);
            compare(accepted.count, 1);
            accepted.destroy();
        }

        function test_dialogsCloseOnEscapeOnly_data() {
            return [{
                "tag": "message",
                "url": "qrc:/qml/DialogMessage.qml",
                "signal": "accepted",
                "destroyed": false
            }, {
                "tag": "confirmation",
                "url": "qrc:/qml/DialogConfirmation.qml",
                "signal": "rejected",
                "destroyed": true
            }, {
                "tag": "input",
                "url": "qrc:/qml/DialogInput.qml",
                "signal": "rejected",
                "destroyed": true
            }];
        }

        function test_dialogsCloseOnEscapeOnly(data) {
            var dialog = create(data.url);
            var spy = signalSpy.createObject(testCase, {
                "target": dialog,
                "signalName": data.signal
            });
            var gone = signalSpy.createObject(testCase, {
                "target": dialog.Component,
                "signalName": "destruction"
            });
            dialog.visible = true;
            tryCompare(dialog, "opened", true);
            mouseClick(window, 10, 10);
            verify(dialog.visible, "a click outside leaves it open");
            keyClick(Qt.Key_Escape);
            compare(spy.count, 1);
            if (data.destroyed) {
                tryCompare(gone, "count", 1);
            } else {
                tryCompare(dialog, "visible", false);
                dialog.destroy();
            }
            spy.destroy();
            gone.destroy();
        }

        function test_confirmationGoesAwayAfterEitherButton_data() {
            return [{
                "tag": "yes",
                "button": "dialogYesButton",
                "signal": "accepted"
            }, {
                "tag": "cancel",
                "button": "dialogCancelButton",
                "signal": "rejected"
            }];
        }

        function test_confirmationGoesAwayAfterEitherButton(data) {
            var dialog = create("qrc:/qml/DialogConfirmation.qml");
            var spy = signalSpy.createObject(testCase, {
                "target": dialog,
                "signalName": data.signal
            });
            var gone = signalSpy.createObject(testCase, {
                "target": dialog.Component,
                "signalName": "destruction"
            });
            dialog.visible = true;
            tryCompare(dialog, "opened", true);
            mouseClick(findByName(dialog, data.button));
            compare(spy.count, 1);
            tryCompare(gone, "count", 1);
            spy.destroy();
            gone.destroy();
        }

        function test_iconBadge_data() {
            return [{
                "tag": "none",
                "badge": 0,
                "shown": false
            }, {
                "tag": "three",
                "badge": 3,
                "shown": true
            }];
        }

        function test_iconBadge(data) {
            var icon = createTemporaryObject(iconComponent, window, {
                "badge": data.badge
            });
            var badge = findByName(icon, "iconBadge");
            compare(badge.visible, data.shown);
            if (data.shown) {
                compare(badge.text, "3");
                compare(String(badge.color), "#ff0000");
                compare(badge.height, icon.height * 2 / 3);
            }
        }

        function test_clickableIconAnswersClickAndSpace() {
            var icon = createTemporaryObject(iconComponent, window, {
                "clickable": true
            });
            var clicked = signalSpy.createObject(testCase, {
                "target": icon,
                "signalName": "clicked"
            });
            mouseClick(icon);
            icon.forceActiveFocus();
            keyClick(Qt.Key_Space);
            compare(clicked.count, 2);
            clicked.destroy();
        }

        function test_dropdownPicksAnEntry() {
            var box = createTemporaryObject(dropdownComponent, window);
            mouseClick(box);
            tryCompare(box.popup, "opened", true);
            keyClick(Qt.Key_Down);
            keyClick(Qt.Key_Return);
            tryCompare(box.popup, "visible", false);
            compare(box.currentText, "Second");
        }

        function test_toggleSwitchAnswersClickAndSpace() {
            var toggle = createTemporaryObject(toggleComponent, window);
            mouseClick(toggle);
            verify(toggle.checked);
            keyClick(Qt.Key_Space);
            verify(!toggle.checked);
        }

        // Rich text built around outside text shows that text literally.
        function test_escapedTextInRichTextIsLiteral() {
            var name = "<b>Ann</b> & <img src=\"" + fakeService.url() + "/users/evil/picture\"> 'x'";
            var rich = createTemporaryObject(plainTextComponent, window, {
                "textFormat": Text.RichText,
                "text": "Missed call from <b>" + Markup.escape(name) + "</b>"
            });
            var plain = createTemporaryObject(plainTextComponent, window, {
                "font.bold": true,
                "text": name
            });
            verify(rich.contentWidth > plain.contentWidth, "the literal name is part of the text");
            compare(Markup.escape(undefined), "");
            compare(fakeService.count("GET", "/users/evil/picture"), 0);
        }

        // Outside text with markup is shown as its literal text.
        function test_labelShowsMarkupLiterally() {
            var markup = "<b>Ann</b> <img src=\"" + fakeService.url() + "/users/evil/picture\">";
            var label = createTemporaryObject(labelComponent, window, {
                "text": markup
            });
            var plain = createTemporaryObject(plainTextComponent, window, {
                "text": markup
            });
            compare(label.contentWidth, plain.contentWidth);
            verify(label.contentWidth > 100);
            compare(fakeService.count("GET", "/users/evil/picture"), 0);
        }

        // A tool tip reads no markup: a name in it shows as written and
        // loads nothing, where the style's own tool tip would fetch the picture.
        function test_toolTipShowsMarkupLiterally() {
            var markup = "Adjust <img src=\"" + fakeService.url() + "/users/evil/picture\"> gain";
            var button = createTemporaryObject(barButtonComponent, window, {
                "toolTip": markup
            });
            var toolTip = null;
            for (var i = 0; i < button.data.length; ++i) {
                if (button.data[i].objectName === "toolTip")
                    toolTip = button.data[i];

            }
            verify(toolTip);
            mouseMove(button, button.width / 2, button.height / 2);
            tryCompare(toolTip, "opened", true, 10000);
            compare(toolTip.contentItem.text, markup);
            compare(toolTip.contentItem.textFormat, Text.PlainText);
            var plain = createTemporaryObject(plainTextComponent, window, {
                "font": toolTip.font,
                "text": markup
            });
            compare(toolTip.contentItem.contentWidth, plain.contentWidth);
            waitForRendering(toolTip.contentItem);
            compare(fakeService.count("GET", "/users/evil/picture"), 0);
            mouseMove(window, 5, 5);
            tryCompare(toolTip, "visible", false);
        }

        name: "Components"
    }

    Component {
        id: signalSpy

        SignalSpy {
        }

    }

}
