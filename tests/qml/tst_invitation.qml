import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml"

Item {
    id: window

    width: 1024
    height: 720

    QtObject {
        id: fakePlayer

        property var calls: []

        function play(file, volume, repetitions) {
            fakePlayer.calls.push("play " + file + " " + repetitions);
        }

        function stop(file) {
            fakePlayer.calls.push("stop " + file);
        }

    }

    QtObject {
        id: fakeSettings

        property string ringtone: "qrc:/sounds/call-sound-2.wav"
        property real notificationsVolume: 0.5
        property bool notificateSessionInvitation: false
    }

    Component {
        id: invitationComponent

        DialogInvitation {
            audioPlayer: fakePlayer
            settingsManager: fakeSettings
            callerId: "17"
            callerName: "Ann <b>Lee</b>"
        }

    }

    Component {
        id: signalSpy

        SignalSpy {
        }

    }

    TarvaneTestCase {
        id: testCase

        readonly property string ring: "qrc:/sounds/call-sound-2.wav"

        function init() {
            fakePlayer.calls = [];
            fakeSettings.ringtone = testCase.ring;
        }

        function open(video) {
            var dialog = createTemporaryObject(invitationComponent, window, {
                "video": video
            });
            dialog.visible = true;
            tryCompare(dialog, "opened", true);
            return dialog;
        }

        function test_buttons_data() {
            return [{
                "tag": "audio and video",
                "video": true,
                "count": 3
            }, {
                "tag": "audio only",
                "video": false,
                "count": 2
            }];
        }

        function test_buttons(data) {
            var dialog = open(data.video);
            var reject = findByName(dialog, "rejectButton");
            var audio = findByName(dialog, "acceptAudioButton");
            var video = findByName(dialog, "acceptVideoButton");
            compare(video.visible, data.video);
            var rowWidth = dialog.footer.width - 24;
            var expected = (rowWidth - 12 * (data.count - 1)) / data.count;
            tryVerify(function() {
                return Math.abs(reject.width - expected) < 1 && Math.abs(audio.width - expected) < 1;
            }, 5000, "buttons share the row: " + reject.width + " vs " + expected);
            compare(reject.Accessible.name, "Reject call from Ann <b>Lee</b>");
            compare(audio.Accessible.name, "Accept audio call from Ann <b>Lee</b>");
            compare(video.Accessible.name, "Accept video call from Ann <b>Lee</b>");
            compare(findByName(dialog, "callerName").text, "Ann <b>Lee</b>");
            compare(findByName(dialog, "callerName").textFormat, Text.PlainText);
            verify(audio.activeFocus);
        }

        function test_answers_data() {
            return [{
                "tag": "reject button",
                "act": "rejectButton",
                "accepted": [],
                "rejected": 1
            }, {
                "tag": "audio",
                "act": "acceptAudioButton",
                "accepted": [false],
                "rejected": 0
            }, {
                "tag": "video",
                "act": "acceptVideoButton",
                "accepted": [true],
                "rejected": 0
            }, {
                "tag": "escape",
                "act": "escape",
                "accepted": [],
                "rejected": 1
            }, {
                "tag": "space on the focused audio button",
                "act": "space",
                "accepted": [false],
                "rejected": 0
            }];
        }

        function test_answers(data) {
            var dialog = open(true);
            compare(fakePlayer.calls, ["play " + testCase.ring + " 15"]);
            var accepted = [];
            var rejected = 0;
            var destroyed = false;
            dialog.accept.connect(function(video) {
                accepted.push(video);
            });
            dialog.rejected.connect(function() {
                rejected += 1;
            });
            dialog.Component.destruction.connect(function() {
                destroyed = true;
            });
            if (data.act === "escape")
                keyClick(Qt.Key_Escape);
            else if (data.act === "space")
                keyClick(Qt.Key_Space);
            else
                mouseClick(findByName(dialog, data.act));
            compare(accepted, data.accepted);
            compare(rejected, data.rejected);
            tryVerify(function() {
                return destroyed;
            });
            // Rang once, stopped once: however it ends.
            compare(fakePlayer.calls, ["play " + testCase.ring + " 15", "stop " + testCase.ring]);
        }

        function test_destroyedUnansweredStopsRinging() {
            var dialog = createTemporaryObject(invitationComponent, window);
            var rejected = 0;
            dialog.rejected.connect(function() {
                rejected += 1;
            });
            dialog.destroy();
            tryCompare(fakePlayer.calls, "length", 2);
            compare(fakePlayer.calls, ["play " + testCase.ring + " 15", "stop " + testCase.ring]);
            compare(rejected, 0);
        }

        // A second invitation while the first rings: the first is stopped
        // before the second starts, and its later destruction stays silent.
        function test_secondInvitationKeepsRinging() {
            var first = createTemporaryObject(invitationComponent, window);
            var destroyed = false;
            first.Component.destruction.connect(function() {
                destroyed = true;
            });
            first.stopRinging();
            var second = createTemporaryObject(invitationComponent, window);
            first.destroy();
            tryVerify(function() {
                return destroyed;
            });
            compare(fakePlayer.calls, ["play " + testCase.ring + " 15", "stop " + testCase.ring, "play " + testCase.ring + " 15"]);
            verify(second.ringing);
        }

        // The ringtone in use stays the one to stop, whatever the setting says later.
        function test_stopsTheRingtoneItStarted() {
            var dialog = open(false);
            fakeSettings.ringtone = "qrc:/sounds/call-sound-4.wav";
            mouseClick(findByName(dialog, "rejectButton"));
            compare(fakePlayer.calls[1], "stop " + testCase.ring);
        }

        name: "Invitation"
    }

}
