import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml"

Item {
    id: window

    width: 1024
    height: 720

    Component {
        id: settingsComponent

        Settings {
            anchors.fill: parent
        }

    }

    Component {
        id: signalSpy

        SignalSpy {
        }

    }

    TarvaneTestCase {
        id: testCase

        readonly property var settingsManager: controller.settingsManager

        function init() {
            fakeService.reset();
            // Every test starts from a fresh installation's values.
            settingsManager.alwaysOnTop = false;
            settingsManager.runInBackground = true;
            settingsManager.notificateUserPresence = true;
            settingsManager.notificateSessionInvitation = true;
            settingsManager.autoHide = true;
            settingsManager.ringtone = "qrc:/sounds/call-sound-2.wav";
            settingsManager.portForwardAuto = true;
            settingsManager.portForwardAudio = "50000";
            settingsManager.portForwardVideo = "50001";
            settingsManager.portForwardControl = "50002";
        }

        function cleanup() {
            signOut();
            verifyNoWarnings();
        }

        // The page once its list and panels are laid out.
        function makePage() {
            var page = createTemporaryObject(settingsComponent, window);
            tryVerify(function() {
                return entry(page, "Network") !== null && page.panel(0).width > 0;
            }, 5000, "the page is laid out");
            waitForRendering(page);
            return page;
        }

        // Clicks a section's entry and waits for its panel to be laid out.
        function showSection(page, label, index) {
            mouseClick(entry(page, label));
            compare(page.currentIndex, index);
            tryVerify(function() {
                return page.panel(index).width > 0;
            }, 5000, "the panel is laid out");
            waitForRendering(page);
            return page.panel(index);
        }

        function entry(page, label) {
            return findByName(page, "settingsEntry" + label);
        }

        function network(page) {
            return page.panel(3);
        }

        function general(page) {
            return page.panel(0);
        }

        function test_sectionsShowTheirPanels() {
            var page = makePage();
            compare(page.panelStack.children.length, 4);
            verify(general(page).ringtoneBox !== undefined);
            verify(network(page).testButton !== undefined);
            compare(findByName(page, "settingsHeading").text, "General");
            showSection(page, "Network", 3);
            compare(findByName(page, "settingsHeading").text, "Network");
            verify(network(page).visible);
            verify(!general(page).visible);
            // The device panels of the session page's settings dialog.
            showSection(page, "Audio", 1);
            compare(findByName(page, "settingsHeading").text, "Audio");
            verify(page.panel(1).visible);
            verify(page.panel(1).audioManager !== undefined);
            showSection(page, "Video", 2);
            verify(page.panel(2).visible);
            verify(page.panel(2).cameraManager !== undefined);
        }

        function test_hidingThePageGoesBackToGeneral() {
            var page = makePage();
            showSection(page, "Network", 3);
            page.visible = false;
            compare(page.currentIndex, 0);
            page.visible = true;
            compare(findByName(page, "settingsHeading").text, "General");
            verify(general(page).visible);
            // Taking the focus shows General too, with its entry focused.
            showSection(page, "Network", 3);
            page.forceActiveFocus();
            compare(page.currentIndex, 0);
            verify(entry(page, "General").activeFocus);
        }

        function test_switchWritesItsSetting_data() {
            return [{
                "tag": "stay on top",
                "setting": "alwaysOnTop"
            }, {
                "tag": "run in background",
                "setting": "runInBackground"
            }, {
                "tag": "presence notifications",
                "setting": "notificateUserPresence"
            }, {
                "tag": "invitation notifications",
                "setting": "notificateSessionInvitation"
            }, {
                "tag": "auto-hide",
                "setting": "autoHide"
            }];
        }

        function test_switchWritesItsSetting(data) {
            var page = makePage();
            var toggle = findByName(general(page), "switch_" + data.setting);
            verify(toggle);
            var before = settingsManager[data.setting];
            compare(toggle.checked, before);
            mouseClick(toggle);
            compare(toggle.checked, !before);
            compare(settingsManager[data.setting], !before);
            mouseClick(toggle);
            compare(settingsManager[data.setting], before);
            // Set once: a change made elsewhere does not move the switch.
            settingsManager[data.setting] = !before;
            compare(toggle.checked, before);
        }

        function test_ringtoneShown_data() {
            return [{
                "tag": "default",
                "ringtone": "qrc:/sounds/call-sound-2.wav",
                "index": 1,
                "text": "Trip to Mars"
            }, {
                "tag": "first",
                "ringtone": "qrc:/sounds/call-sound-1.wav",
                "index": 0,
                "text": "Sunrise"
            }, {
                "tag": "last",
                "ringtone": "qrc:/sounds/call-sound-4.wav",
                "index": 3,
                "text": "Light Speed"
            }, {
                "tag": "unknown sound",
                "ringtone": "qrc:/sounds/in-sound.wav",
                "index": 0,
                "text": "Sunrise"
            }];
        }

        function test_ringtoneShown(data) {
            settingsManager.ringtone = data.ringtone;
            var page = makePage();
            var box = general(page).ringtoneBox;
            compare(box.currentIndex, data.index);
            compare(box.displayText, data.text);
            // Showing an unknown sound does not change it.
            compare(settingsManager.ringtone, data.ringtone);
        }

        function test_choosingARingtoneStoresIt_data() {
            return [{
                "tag": "Sunrise",
                "index": 0,
                "url": "qrc:/sounds/call-sound-1.wav"
            }, {
                "tag": "Space Arpeggio",
                "index": 2,
                "url": "qrc:/sounds/call-sound-3.wav"
            }, {
                "tag": "Light Speed",
                "index": 3,
                "url": "qrc:/sounds/call-sound-4.wav"
            }];
        }

        function test_choosingARingtoneStoresIt(data) {
            var page = makePage();
            var box = general(page).ringtoneBox;
            mouseClick(box);
            tryCompare(box.popup, "opened", true);
            box.pick(data.index);
            compare(settingsManager.ringtone, data.url);
            // The selection follows the setting, also after the pick.
            settingsManager.ringtone = "qrc:/sounds/call-sound-2.wav";
            compare(box.currentIndex, 1);
        }

        function test_volumeSliderStoresTheVolume() {
            settingsManager.notificationsVolume = 0.25;
            var page = makePage();
            var slider = general(page).volumeSlider;
            compare(slider.value, 0.25);
            slider.forceActiveFocus();
            keyClick(Qt.Key_Right);
            compare(settingsManager.notificationsVolume.toFixed(2), "0.26");
        }

        function test_portFieldsFollowAutomaticForwarding() {
            var page = makePage();
            showSection(page, "Network", 3);
            var panel = network(page);
            compare(panel.autoSwitch.checked, true);
            compare(panel.portRow.height, 0);
            mouseClick(panel.autoSwitch);
            compare(settingsManager.portForwardAuto, false);
            compare(panel.portRow.height, 80);
            compare(findByName(panel, "field_portForwardAudio").text, "50000");
            compare(findByName(panel, "field_portForwardVideo").text, "50001");
            compare(findByName(panel, "field_portForwardControl").text, "50002");
            compare(findByName(panel, "field_portForwardVideo").placeholder, "50001");
            compare(findByName(panel, "field_portForwardAudio").placeholder, "");
            mouseClick(panel.autoSwitch);
            compare(panel.portRow.height, 0);
        }

        function test_portFieldTyping_data() {
            return [{
                "tag": "a port",
                "keys": "4242",
                "stored": "4242"
            }, {
                "tag": "empty",
                "keys": "",
                "stored": ""
            }, {
                "tag": "zero kept as typed",
                "keys": "0",
                "stored": "0"
            }, {
                "tag": "above the range kept as typed",
                "keys": "70000",
                "stored": "70000"
            }, {
                "tag": "no sixth digit",
                "keys": "123456",
                "stored": "12345"
            }, {
                "tag": "digits only",
                "keys": "12a-3",
                "stored": "123"
            }];
        }

        function test_portFieldTyping(data) {
            settingsManager.portForwardAuto = false;
            var page = makePage();
            showSection(page, "Network", 3);
            var field = findByName(network(page), "field_portForwardControl");
            mouseClick(field);
            tryVerify(function() {
                return field.input.activeFocus;
            });
            field.input.selectAll();
            keyClick(Qt.Key_Backspace);
            compare(settingsManager.portForwardControl, "");
            for (var i = 0; i < data.keys.length; ++i)
                keyClick(data.keys[i]);
            compare(field.text, data.stored);
            compare(settingsManager.portForwardControl, data.stored);
        }

        function test_portTestStates() {
            settingsManager.portForwardAuto = false;
            var page = makePage();
            showSection(page, "Network", 3);
            var panel = network(page);
            var button = panel.testButton;
            compare(button.text, "Test");
            compare(String(button.color), "#ffffff");
            verify(button.enabled);
            // The service refuses the test: it fails.
            fakeService.respond("POST", "/client/test_ports", 500);
            var finished = createTemporaryObject(signalSpy, testCase, {
                "target": controller.networkManager,
                "signalName": "testPortsFinished"
            });
            mouseClick(button);
            compare(panel.testState, "testing");
            compare(button.text, "");
            verify(!button.enabled);
            if (controller.networkManager.testPortsRunning) {
                verify(!panel.autoSwitch.enabled);
                verify(!findByName(panel, "field_portForwardAudio").enabled);
                verify(findByName(panel, "testPortsBusy").running);
            }
            finished.wait(30000);
            compare(finished.signalArguments[0][0], false);
            compare(button.text, "Failed");
            compare(String(button.color), "#ff494c");
            verify(!button.enabled);
            verify(panel.autoSwitch.enabled);
            verify(!findByName(panel, "testPortsBusy").running);
            tryCompare(button, "text", "Test", 8000);
            verify(button.enabled);
            // A success reads "Succeed" until 5 seconds after the last result.
            controller.networkManager.testPortsFinished(true);
            compare(button.text, "Succeed");
            compare(String(button.color), "#04ecd5");
            verify(!button.enabled);
            verify(panel.resultTimer.running);
            compare(panel.resultTimer.interval, 5000);
            mouseClick(button);
            compare(panel.testState, "success");
            tryCompare(button, "text", "Test", 8000);
        }

        name: "Settings"
    }

}
