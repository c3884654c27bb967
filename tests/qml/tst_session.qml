import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import Tarvane 2.0
import "qrc:/qml"

Item {
    id: window

    width: 1024
    height: 720

    // A participant as the page and the mixer read and write it.
    Component {
        id: participantComponent

        QtObject {
            property string id
            property string name
            property int averageLatency: 0
            property int route: 0
            property bool muted: false
            property bool monitor: false
            property real gain: 1
            property var volumeMeter: null
            property QtObject videoProvider

            videoProvider: QtObject {
                property var videoSurface: null
                property int rotation: 0
                property bool recording: false
                property int screenIndex: 0
                property var screens: []
            }

        }

    }

    Component {
        id: screenComponent

        VideoScreen {
        }

    }

    QtObject {
        id: fakeSession

        property var self: null
        property var participantsModel: []
        property bool activeSession: false
        property bool calling: false
        property var session: ({
        })
        property string elapsed: "00:00:00"
        property bool videoEnabled: false
        property int videoSource: 0
        property var calls: []

        signal sessionStarted()

        function leaveSession() {
            calls.push("leaveSession");
        }

        function videoStart() {
            calls.push("videoStart");
            videoEnabled = true;
        }

        function videoStop() {
            calls.push("videoStop");
            videoEnabled = false;
        }

        function inviteContactToSession(contact) {
            calls.push("invite " + contact.user.id);
        }

    }

    QtObject {
        id: fakeRecording

        property bool recording: false
        property string elapsed: "00:00:07"
        property var analyser: null
    }

    QtObject {
        id: fakeSettings

        property bool recordVideo: false
        property bool autoHide: true
        property real notificationsVolume: 0.5
    }

    QtObject {
        id: fakeContacts

        property var contactsWithoutSessionParticipants: []
    }

    QtObject {
        id: fakePlayer

        property var calls: []

        function play(file, volume) {
            calls.push("play " + file + " " + volume);
        }

        function stop(file) {
            calls.push("stop " + file);
        }

    }

    QtObject {
        id: fakeWindowState

        property bool isFullscreen: false

        function enterFullscreen() {
            isFullscreen = true;
        }

        function exitFullscreen() {
            isFullscreen = false;
        }

    }

    QtObject {
        id: fakeAudio

        property var inputDevices: ["Microphone", "Line In"]
        property var outputDevices: ["Speakers"]
        property string inputDeviceName: "Microphone"
        property string outputDeviceName: "Speakers"
        property var inputDeviceChannels: ["1", "2", "1 + 2"]
        property var outputDeviceChannels: ["1 + 2"]
        property int inputChannel: 0
        property int outputChannel: 0
        property var calls: []

        function selectInputDevice(name) {
            calls.push("selectInputDevice " + name);
            inputDeviceName = name;
        }

        function selectOutputDevice(name) {
            calls.push("selectOutputDevice " + name);
        }

        function selectInputChannel(index) {
            calls.push("selectInputChannel " + index);
            inputChannel = index;
        }

        function selectOutputChannel(index) {
            calls.push("selectOutputChannel " + index);
        }

        function startMonitoring(mode) {
            calls.push("startMonitoring " + mode);
        }

        function stopMonitoring() {
            calls.push("stopMonitoring");
        }

    }

    QtObject {
        id: fakeKernel

        property var dialogVolumeMeter: null
    }

    QtObject {
        id: fakeCameras

        property var cameras: []
        property string selectedCamera: ""
        property var previewProvider: null
        property var calls: []

        function requestCameraUsagePermission() {
            calls.push("requestCameraUsagePermission");
        }

        function startPreview() {
            calls.push("startPreview");
        }

        function stopPreview() {
            calls.push("stopPreview");
        }

        function restartPreview() {
            calls.push("restartPreview");
        }

    }

    Component {
        id: sessionComponent

        Session {
            anchors.fill: parent
            sessionManager: fakeSession
            recordingManager: fakeRecording
            settingsManager: fakeSettings
            contactManager: fakeContacts
            audioPlayer: fakePlayer
            fullscreen: fakeWindowState
            accessibilityEnabled: false
            apiUrl: ""
        }

    }

    Component {
        id: trackComponent

        MixerTrack {
            width: 60
            height: 140
            trackNumber: 2
            sessionManager: fakeSession
            apiUrl: ""
        }

    }

    Component {
        id: audioComponent

        AudioSettings {
            width: 600
            audioManager: fakeAudio
            kernel: fakeKernel
        }

    }

    Component {
        id: videoComponent

        VideoSettings {
            width: 600
            cameraManager: fakeCameras
            settingsManager: fakeSettings
        }

    }

    TarvaneTestCase {
        id: testCase

        function participant(id, name) {
            return createTemporaryObject(participantComponent, testCase, {
                "id": id,
                "name": name
            });
        }

        function participants(count) {
            var list = [];
            for (var i = 0; i < count; ++i)
                list.push(participant(String(i + 2), ["Bo Park", "Cy Lin"][i]));
            return list;
        }

        function visibleTiles(page) {
            var visible = [];
            for (var i = 0; i < 4; ++i) {
                var tile = findByName(page, "tile" + i);
                if (tile && tile.visible)
                    visible.push(i);

            }
            return visible;
        }

        // A page laid out and drawn, so that clicks land where a person sees
        // the buttons.
        function createPage() {
            var page = createTemporaryObject(sessionComponent, window);
            waitForRendering(page);
            return page;
        }

        function inOverlay(name) {
            return findByName(testCase.Overlay.overlay, name);
        }

        function init() {
            fakeSession.self = participant("1", "Ann Lee");
            fakeSession.participantsModel = [];
            fakeSession.activeSession = false;
            fakeSession.calling = false;
            fakeSession.session = {
            };
            fakeSession.videoEnabled = false;
            fakeSession.videoSource = 0;
            fakeSession.calls = [];
            fakeRecording.recording = false;
            fakeRecording.analyser = null;
            fakeSettings.recordVideo = false;
            fakeSettings.autoHide = true;
            fakePlayer.calls = [];
            fakeAudio.calls = [];
            fakeAudio.inputDevices = ["Microphone", "Line In"];
            fakeAudio.outputDevices = ["Speakers"];
            fakeAudio.inputDeviceName = "Microphone";
            fakeAudio.inputDeviceChannels = ["1", "2", "1 + 2"];
            fakeAudio.outputDeviceChannels = ["1 + 2"];
            fakeAudio.inputChannel = 0;
            fakeKernel.dialogVolumeMeter = null;
            fakeCameras.cameras = [];
            fakeCameras.selectedCamera = "";
            fakeCameras.calls = [];
        }

        // Every tile shares the width; a maximised one fills the page alone
        // until it is restored or the participant list changes.
        function test_tilesAndMaximise_data() {
            return [{
                "tag": "alone, own tile",
                "count": 0,
                "maximise": "ownMaximizeButton",
                "alone": 0
            }, {
                "tag": "one peer, own tile",
                "count": 1,
                "maximise": "ownMaximizeButton",
                "alone": 0
            }, {
                "tag": "two peers, the second's tile",
                "count": 2,
                "maximise": "maximizeButton2",
                "alone": 2
            }];
        }

        function test_tilesAndMaximise(data) {
            fakeSession.participantsModel = participants(data.count);
            fakeSession.videoEnabled = true;
            var page = createPage();
            var all = [0, 1, 2].slice(0, data.count + 1);
            compare(visibleTiles(page), all);
            for (var i = 0; i < all.length; ++i)
                compare(findByName(page, "tile" + i).width, window.width / all.length);
            var button = findByName(page, data.maximise);
            if (data.count === 0) {
                // Alone, the own tile has no options box to maximise with.
                verify(!findByName(page, "ownOptions").visible);
                return ;
            }
            mouseClick(button);
            compare(page.maximizedParticipant, data.alone);
            compare(visibleTiles(page), [data.alone]);
            compare(findByName(page, "tile" + data.alone).width, window.width);
            compare(button.imageSource, "qrc:/icons/minimize.svg");
            mouseClick(button);
            compare(visibleTiles(page), all);
            mouseClick(button);
            compare(visibleTiles(page), [data.alone]);
            // Someone joins: every tile again.
            fakeSession.participantsModel = fakeSession.participantsModel.concat([participant("9", "Di Roe")]);
            compare(page.maximizedParticipant, -1);
            compare(visibleTiles(page).length, data.count + 2);
        }

        function test_inviteOnlyWithOneParticipant_data() {
            return [{
                "tag": "alone",
                "count": 0,
                "enabled": false
            }, {
                "tag": "one",
                "count": 1,
                "enabled": true
            }, {
                "tag": "two",
                "count": 2,
                "enabled": false
            }];
        }

        function test_inviteOnlyWithOneParticipant(data) {
            fakeContacts.contactsWithoutSessionParticipants = [{
                "user": {
                    "id": "42",
                    "name": "Eve Stone"
                },
                "presence": "online"
            }];
            fakeSession.participantsModel = participants(data.count);
            var page = createPage();
            var invite = findByName(page, "inviteButton");
            compare(invite.enabled, data.enabled);
            compare(findByName(page, "recordButton").enabled, data.count > 0);
            mouseClick(invite);
            if (!data.enabled) {
                compare(inOverlay("dialogContactRow0"), null);
                return ;
            }
            tryVerify(function() {
                return inOverlay("dialogContactRow0") !== null && inOverlay("dialogContactRow0").visible;
            });
            mouseClick(inOverlay("dialogContactRow0"));
            mouseClick(inOverlay("dialogOkButton"));
            compare(fakeSession.calls, ["invite 42"]);
        }

        // The session recording follows the button; the own MP4 recording
        // follows it only with "Record video" on and the camera shown.
        function test_recordButton_data() {
            return [{
                "tag": "record video off, camera on",
                "recordVideo": false,
                "videoEnabled": true,
                "videoSource": 0,
                "video": false
            }, {
                "tag": "record video on, camera on",
                "recordVideo": true,
                "videoEnabled": true,
                "videoSource": 0,
                "video": true
            }, {
                "tag": "record video on, camera off",
                "recordVideo": true,
                "videoEnabled": false,
                "videoSource": 0,
                "video": false
            }, {
                "tag": "record video on, screen shared",
                "recordVideo": true,
                "videoEnabled": true,
                "videoSource": 1,
                "video": false
            }, {
                "tag": "record video turned off while recording",
                "recordVideo": true,
                "videoEnabled": true,
                "videoSource": 0,
                "video": true,
                "offBeforeStop": true
            }];
        }

        function test_recordButton(data) {
            fakeSettings.recordVideo = data.recordVideo;
            fakeSession.videoEnabled = data.videoEnabled;
            fakeSession.videoSource = data.videoSource;
            fakeSession.participantsModel = participants(1);
            var page = createPage();
            var record = findByName(page, "recordButton");
            var provider = fakeSession.self.videoProvider;
            compare(fakeRecording.analyser, findByName(page, "recordingScope"));
            mouseClick(record);
            verify(fakeRecording.recording);
            verify(record.checked);
            compare(provider.recording, data.video);
            compare(findByName(page, "counterText").text, "00:00:07");
            if (data.offBeforeStop)
                fakeSettings.recordVideo = false;

            mouseClick(record);
            verify(!fakeRecording.recording);
            verify(!provider.recording);
        }

        function test_cameraAndScreenButtons() {
            fakeSession.self.videoProvider.screens = [createTemporaryObject(screenComponent, testCase), createTemporaryObject(screenComponent, testCase)];
            var page = createPage();
            var camera = findByName(page, "cameraButton");
            var share = findByName(page, "screenShareButton");
            mouseClick(camera);
            compare(fakeSession.calls, ["videoStop", "videoStart"]);
            verify(camera.checked);
            verify(findByName(page, "ownVideo").visible);
            // Two screens: the chooser, a choice, then the share.
            mouseClick(share);
            verify(page.showScreenChooser);
            mouseClick(findByName(page, "screenThumbnail1"));
            compare(page.selectedScreenIndex, 1);
            fakeSession.calls = [];
            mouseClick(findByName(page, "startShareButton"));
            compare(fakeSession.calls, ["videoStop", "videoStart"]);
            compare(fakeSession.videoSource, 1);
            compare(fakeSession.self.videoProvider.screenIndex, 1);
            verify(!page.showScreenChooser);
            verify(share.checked && !camera.checked);
            verify(findByName(page, "screenSharedText").visible);
            verify(!findByName(page, "ownVideo").visible);
            mouseClick(share);
            verify(!fakeSession.videoEnabled);
            // One screen: shared at once.
            fakeSession.self.videoProvider.screens = [createTemporaryObject(screenComponent, testCase)];
            mouseClick(share);
            verify(!page.showScreenChooser);
            verify(share.checked);
        }

        function test_title_data() {
            return [{
                "tag": "connecting",
                "calling": false,
                "active": false,
                "session": {
                    "session_title": "Jam"
                },
                "title": "Establishing connection..."
            }, {
                "tag": "calling",
                "calling": true,
                "active": true,
                "session": {
                    "session_title": "Jam"
                },
                "title": "Calling..."
            }, {
                "tag": "running",
                "calling": false,
                "active": true,
                "session": {
                    "session_title": "Jam"
                },
                "title": "Jam (00:00:00)"
            }, {
                "tag": "running without a title",
                "calling": false,
                "active": true,
                "session": {
                },
                "title": "Establishing connection..."
            }];
        }

        function test_title(data) {
            fakeSession.calling = data.calling;
            fakeSession.activeSession = data.active;
            fakeSession.session = data.session;
            var page = createPage();
            compare(findByName(page, "sessionTitle").text, data.title);
        }

        function test_callingSound() {
            var page = createPage();
            verify(page);
            fakeSession.calling = true;
            fakeSession.calling = false;
            compare(fakePlayer.calls, ["play qrc:/sounds/calling-sound.wav 0.5", "stop qrc:/sounds/calling-sound.wav"]);
        }

        function test_autoHide_data() {
            return [{
                "tag": "with a peer",
                "count": 1,
                "autoHide": true,
                "hides": true
            }, {
                "tag": "alone",
                "count": 0,
                "autoHide": true,
                "hides": false
            }, {
                "tag": "setting off",
                "count": 1,
                "autoHide": false,
                "hides": false
            }];
        }

        function test_autoHide(data) {
            fakeSession.participantsModel = participants(data.count);
            fakeSettings.autoHide = data.autoHide;
            fakeSession.activeSession = true;
            var page = createPage();
            var timer = page.autoHideTimer;
            verify(timer.running);
            timer.triggered();
            compare(page.showBars, !data.hides);
            mouseMove(page, 300, 300);
            mouseMove(page, 310, 305);
            verify(page.showBars);
        }

        function test_mixerTracks() {
            fakeSession.participantsModel = participants(2);
            var page = createPage();
            var panel = findByName(page, "mixerPanel");
            verify(!panel.enabled);
            mouseClick(findByName(page, "mixerButton"));
            verify(panel.enabled);
            compare(panel.width, 20 + 60 * 3 + 20 * 2);
            var own = findByName(page, "track1");
            var second = findByName(page, "track3");
            compare(own.model, fakeSession.self);
            compare(second.model, fakeSession.participantsModel[1]);
            compare(second.gainDescription, "Adjust Cy Lin gain");
            verify(findByName(own, "monitorButton").visible && !findByName(own, "routeButton").visible);
            verify(!findByName(second, "monitorButton").visible && findByName(second, "routeButton").visible);
            compare(fakeSession.participantsModel[1].volumeMeter, findByName(second, "trackMeter").instance);
        }

        function test_routeCycles() {
            var peer = participant("2", "Bo Park");
            var track = createTemporaryObject(trackComponent, window, {
                "model": peer
            });
            var route = findByName(track, "routeButton");
            var seen = [route.text];
            for (var i = 0; i < 3; ++i) {
                mouseClick(route);
                seen.push(route.text + " " + peer.route);
            }
            compare(seen, ["LR", "L 1", "R 2", "LR 0"]);
        }

        function test_muteAndMonitor_data() {
            return [{
                "tag": "monitoring before the mute",
                "monitorFirst": true
            }, {
                "tag": "not monitoring before the mute",
                "monitorFirst": false
            }];
        }

        function test_muteAndMonitor(data) {
            var self = fakeSession.self;
            var track = createTemporaryObject(trackComponent, window, {
                "model": self
            });
            var monitor = findByName(track, "monitorButton");
            var mute = findByName(track, "muteButton");
            if (data.monitorFirst)
                mouseClick(monitor);

            compare(self.monitor, data.monitorFirst);
            mouseClick(mute);
            verify(self.muted);
            verify(!self.monitor);
            verify(!monitor.checked && !monitor.enabled);
            // A click on the disabled button changes nothing.
            mouseClick(monitor);
            verify(!self.monitor);
            self.monitor = true;
            mouseClick(mute);
            verify(!self.muted);
            verify(monitor.enabled);
            compare(monitor.checked, data.monitorFirst);
            compare(self.monitor, data.monitorFirst);
        }

        function test_gainToTheTop() {
            var peer = participant("2", "Bo Park");
            var track = createTemporaryObject(trackComponent, window, {
                "model": peer
            });
            var slider = findByName(track, "gainSlider");
            compare(slider.value, 1);
            mousePress(slider, slider.width / 2, slider.height * 0.6);
            mouseMove(slider, slider.width / 2, -50);
            mouseRelease(slider, slider.width / 2, -50);
            compare(peer.gain, 1.5);
        }

        function test_newModelGetsTheMeter() {
            var first = participant("2", "Bo Park");
            var second = participant("3", "Cy Lin");
            var track = createTemporaryObject(trackComponent, window, {
                "model": first
            });
            var meter = findByName(track, "trackMeter").instance;
            compare(first.volumeMeter, meter);
            track.model = second;
            compare(second.volumeMeter, meter);
        }

        // Each test opens its dialog with the device and channel; CLOSE and
        // Escape both stop it and destroy the dialog.
        function test_monitorDialog_data() {
            return [{
                "tag": "input, closed",
                "button": "testInputButton",
                "title": "Monitoring Input",
                "text": "Microphone (2)",
                "mode": 1,
                "escape": false
            }, {
                "tag": "output, escape",
                "button": "testOutputButton",
                "title": "Monitoring Output",
                "text": "Speakers (1 + 2)",
                "mode": 2,
                "escape": true
            }];
        }

        function test_monitorDialog(data) {
            fakeAudio.inputChannel = 1;
            var panel = createTemporaryObject(audioComponent, window);
            mouseClick(findByName(panel, data.button));
            var dialog = panel.dialog;
            verify(dialog);
            tryVerify(function() {
                return dialog.opened;
            });
            compare(dialog.title, data.title);
            compare(inOverlay("monitorDeviceText").text, data.text);
            compare(fakeKernel.dialogVolumeMeter, inOverlay("monitorMeter").instance);
            compare(fakeAudio.calls, ["startMonitoring " + data.mode]);
            if (data.escape)
                keyClick(Qt.Key_Escape);
            else
                mouseClick(inOverlay("monitorCloseButton"));
            compare(fakeAudio.calls, ["startMonitoring " + data.mode, "stopMonitoring"]);
            compare(panel.dialog, undefined);
            tryVerify(function() {
                return inOverlay("monitorDeviceText") === null;
            });
        }

        function test_noAudioDevices() {
            fakeAudio.inputDevices = [];
            fakeAudio.outputDevices = [];
            fakeAudio.inputDeviceChannels = [];
            fakeAudio.outputDeviceChannels = [];
            var panel = createTemporaryObject(audioComponent, window);
            var expected = {
                "inputDeviceDropdown": "No devices available",
                "outputDeviceDropdown": "No devices available",
                "inputChannelDropdown": "No input channels available",
                "outputChannelDropdown": "No output channels available"
            };
            for (var name in expected) {
                var dropdown = findByName(panel, name);
                compare(dropdown.displayText, expected[name]);
                verify(!dropdown.enabled);
            }
            verify(!findByName(panel, "testInputButton").enabled);
            verify(!findByName(panel, "testOutputButton").enabled);
        }

        function test_choosingAnInputDevice() {
            var panel = createTemporaryObject(audioComponent, window);
            var devices = findByName(panel, "inputDeviceDropdown");
            compare(devices.currentIndex, 0);
            mouseClick(devices);
            tryVerify(function() {
                return devices.popup.opened;
            });
            devices.pick(1);
            compare(fakeAudio.calls, ["selectInputDevice Line In"]);
            compare(devices.displayText, "Line In");
            // The manager's choice still shows after a change on its side.
            fakeAudio.inputDeviceName = "Microphone";
            compare(devices.currentIndex, 0);
        }

        function test_sessionDialogPanelsWithoutTestsOrPreview() {
            var page = createPage();
            mouseClick(findByName(page, "sessionSettingsButton"));
            tryVerify(function() {
                return inOverlay("sessionAudioSettings") !== null && inOverlay("settingsOkButton").visible;
            });
            verify(!findByName(inOverlay("sessionAudioSettings"), "testButtons").visible);
            verify(!findByName(inOverlay("sessionVideoSettings"), "cameraPreview").visible);
            verify(!findByName(inOverlay("sessionVideoSettings"), "recordVideoSwitch").visible);
            mouseClick(inOverlay("settingsOkButton"));
            tryVerify(function() {
                return inOverlay("sessionAudioSettings") === null;
            });
        }

        // A camera list without the selected camera selects the first real one
        // (and restarts the preview), or no camera when none is left.
        function test_cameraListFixUps_data() {
            return [{
                "tag": "selected camera gone, another left",
                "cameras": ["No camera selected", "Cam A", "Cam B"],
                "selected": "Cam C",
                "hasPreview": true,
                "expected": "Cam A",
                "index": 1,
                "calls": ["restartPreview"]
            }, {
                "tag": "without preview",
                "cameras": ["No camera selected", "Cam A"],
                "selected": "Cam C",
                "hasPreview": false,
                "expected": "Cam A",
                "index": 1,
                "calls": []
            }, {
                "tag": "no camera left",
                "cameras": ["No camera selected"],
                "selected": "Cam C",
                "hasPreview": true,
                "expected": "",
                "index": 0,
                "calls": []
            }, {
                "tag": "selected camera still there",
                "cameras": ["No camera selected", "Cam A", "Cam B"],
                "selected": "Cam B",
                "hasPreview": true,
                "expected": "Cam B",
                "index": 2,
                "calls": []
            }];
        }

        function test_cameraListFixUps(data) {
            var panel = createTemporaryObject(videoComponent, window, {
                "hasPreview": data.hasPreview
            });
            fakeCameras.calls = [];
            fakeCameras.selectedCamera = data.selected;
            // A new list announces itself, as the manager's refresh does.
            fakeCameras.cameras = data.cameras;
            compare(fakeCameras.selectedCamera, data.expected);
            compare(fakeCameras.calls, data.calls);
            var dropdown = findByName(panel, "cameraDropdown");
            compare(dropdown.currentIndex, data.index);
            compare(dropdown.displayText, data.cameras[data.index]);
        }

        function test_cameraChoiceAndPreview() {
            fakeCameras.cameras = ["No camera selected", "Cam A"];
            fakeCameras.selectedCamera = "Cam A";
            var panel = createTemporaryObject(videoComponent, window);
            compare(fakeCameras.calls, ["startPreview"]);
            var dropdown = findByName(panel, "cameraDropdown");
            compare(dropdown.displayText, "Cam A");
            mouseClick(dropdown);
            tryVerify(function() {
                return dropdown.popup.opened;
            });
            dropdown.pick(0);
            compare(fakeCameras.selectedCamera, "No camera selected");
            compare(fakeCameras.calls, ["startPreview", "restartPreview"]);
            mouseClick(findByName(panel, "recordVideoSwitch"));
            verify(fakeSettings.recordVideo);
            panel.visible = false;
            compare(fakeCameras.calls, ["startPreview", "restartPreview", "stopPreview"]);
        }

        function test_noCameras() {
            var panel = createTemporaryObject(videoComponent, window);
            var dropdown = findByName(panel, "cameraDropdown");
            compare(dropdown.displayText, "No cameras available");
            verify(!dropdown.enabled);
        }

        name: "Session"
    }

}
