import QtMultimedia 5.15
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/qml"

Item {
    id: window

    width: 1024
    height: 720

    Component {
        id: browserComponent

        FileBrowser {
            anchors.fill: parent
        }

    }

    TarvaneTestCase {
        id: testCase

        function init() {
            verify(recordings.clear());
            tryCompare(controller.fileManager.provider.entries, "length", 0);
        }

        function cleanup() {
            verifyNoWarnings();
        }

        function row(page, index) {
            return findByName(page.list, "recordingRow_" + index);
        }

        // The page once its rows are those of the folder.
        function makePage(count) {
            tryCompare(controller.fileManager.provider.entries, "length", count);
            var page = createTemporaryObject(browserComponent, window);
            tryCompare(page.list, "count", count);
            tryVerify(function() {
                return count === 0 || row(page, count - 1) !== null;
            }, 5000, "the rows are made");
            waitForRendering(page);
            return page;
        }

        function textInOverlay(text) {
            return findByText(testCase.Overlay.overlay, text);
        }

        function findByText(root, text) {
            if (!root)
                return null;

            if (root.text === text && root.visible)
                return root;

            var children = root.children || [];
            for (var i = 0; i < children.length; ++i) {
                var found = findByText(children[i], text);
                if (found)
                    return found;

            }
            return null;
        }

        function waitLoaded(page) {
            tryVerify(function() {
                return !page.audioFile.loading && page.audioFile.frames > 0;
            }, 20000, "the waveform is loaded");
            tryVerify(function() {
                return page.player.status === Audio.Loaded || page.player.status === Audio.Buffered;
            }, 20000, "the player has loaded the recording");
        }

        function test_countText_data() {
            return [{
                "tag": "none",
                "files": 0,
                "text": "No recordings available"
            }, {
                "tag": "one",
                "files": 1,
                "text": "1 file"
            }, {
                "tag": "three",
                "files": 3,
                "text": "3 files"
            }];
        }

        function test_countText(data) {
            for (var i = 0; i < data.files; ++i)
                verify(recordings.writeTone("take " + i + ".wav", 0.1) !== "");
            var page = makePage(data.files);
            compare(page.countText.text, data.text);
            compare(page.band.visible, data.files > 0);
            compare(page.selectedIndex, data.files > 0 ? 0 : -1);
            // The count follows the folder.
            recordings.writeTone("one more.wav", 0.1);
            tryCompare(page.countText, "text", (data.files + 1) + (data.files === 0 ? " file" : " files"));
        }

        function test_sizeInKb() {
            verify(recordings.writeOfSize("sized.wav", 2345678) !== "");
            var page = makePage(1);
            compare(findByName(row(page, 0), "recordingSize").text, "2345 Kb");
            compare(findByName(row(page, 0), "recordingName").text, "sized.wav");
        }

        function test_folderRowShowsOnlyItsName() {
            recordings.makeFolder("A folder");
            var take = recordings.writeTone("b take.wav", 0.5);
            var page = makePage(2);
            // Row 0 (the folder) is selected first: nothing is loaded for it.
            var folder = row(page, 0);
            compare(findByName(folder, "recordingName").text, "A folder");
            verify(!findByName(folder, "playButton").visible);
            verify(!findByName(folder, "recordingSize").visible);
            verify(!findByName(folder, "moreButton").visible);
            compare(page.loadedPath, "");
            verify(!page.audioFile.loading);
            compare(String(page.player.source), "");
            // A file row has all of them, and selecting it loads it.
            var file = row(page, 1);
            verify(findByName(file, "playButton").visible);
            verify(findByName(file, "moreButton").visible);
            mouseClick(findByName(file, "recordingName"));
            compare(page.selectedIndex, 1);
            compare(page.loadedPath, take);
            waitLoaded(page);
            // Selecting the folder again keeps the recording loaded.
            mouseClick(findByName(folder, "recordingName"));
            compare(page.selectedIndex, 0);
            compare(page.loadedPath, take);
        }

        // A folder row has nothing to preview: the band goes, what played
        // stops, and a click where the band was plays nothing.
        function test_folderClearsThePreviewBand() {
            recordings.makeFolder("A folder");
            recordings.writeTone("b take.wav", 4);
            var page = makePage(2);
            var folder = row(page, 0);
            var file = row(page, 1);
            verify(!page.band.visible);
            mouseClick(findByName(file, "recordingName"));
            waitLoaded(page);
            verify(page.band.visible);
            mouseClick(findByName(file, "playButton"));
            tryVerify(function() {
                return page.playing;
            }, 10000, "playing");

            mouseClick(findByName(folder, "recordingName"));
            compare(page.selectedIndex, 0);
            verify(!page.band.visible);
            tryVerify(function() {
                return !page.playing;
            }, 10000, "stopped");
            mouseClick(page, page.band.x + page.band.width / 2, page.band.y + page.band.height / 2);
            wait(0);
            verify(!page.playing);

            // The file's own row brings its band back.
            mouseClick(findByName(file, "recordingName"));
            verify(page.band.visible);
        }

        function test_pathIsAProperFileUrl_data() {
            return [{
                "tag": "spaces",
                "name": "Session 12-15-2025 at 09-00-00.wav",
                "url": "Session%2012-15-2025%20at%2009-00-00.wav"
            }, {
                "tag": "hash and percent",
                "name": "take #1 100%.wav",
                "url": "take%20%231%20100%25.wav"
            }];
        }

        function test_pathIsAProperFileUrl(data) {
            var path = recordings.writeTone(data.name, 0.5);
            var page = makePage(1);
            // Escaped where a URL needs it: decoding gives the path back.
            var source = page.fileUrl(path);
            compare(source.substring(source.lastIndexOf("/") + 1), data.url);
            compare(decodeURIComponent(String(page.player.source)), decodeURIComponent(source));
            compare(decodeURIComponent(source.substring("file://".length)), path);
            waitLoaded(page);
            compare(page.audioFile.name, data.name);
            verify(page.player.duration > 0);
        }

        function test_clickOnTheBandSeeksAndPlays() {
            recordings.writeTone("four seconds.wav", 4);
            var page = makePage(1);
            waitLoaded(page);
            verify(!page.playing);
            verify(!findByName(page.band, "playHead").visible);
            mouseClick(page.band, page.band.width / 2, page.band.height / 2);
            tryVerify(function() {
                return page.playing;
            }, 10000, "playing");
            var half = page.player.duration / 2;
            verify(Math.abs(page.player.position - half) < 700, page.player.position + " vs " + half);
            tryVerify(function() {
                return findByName(page.band, "playHead").visible;
            });
            var head = findByName(page.band, "playHead");
            verify(Math.abs(head.x - page.band.width / 2) < page.band.width * 0.2, head.x);
            page.player.stop();
        }

        // The first press comes while the page still loads the recording it
        // selected when it opened: it plays at once, the play head moves, and
        // the recording ends by itself.
        function test_firstPressRightAfterTheListingPlays() {
            recordings.writeTone("first.wav", 1.5);
            var page = makePage(1);
            mouseClick(findByName(row(page, 0), "playButton"));
            tryVerify(function() {
                return page.playing && page.player.position > 0;
            }, 10000, "the play head moves");
            verify(findByName(page.band, "playHead").visible);
            tryVerify(function() {
                return !page.playing;
            }, 10000, "it ends");
        }

        // The page listed a recording as it began, with no audio yet, and
        // loaded it; once the recording has ended and the list follows, its
        // first press plays all of it and the waveform shows it.
        function test_recordingListedAsItBeganPlaysOnceEnded() {
            verify(recordings.writeOfSize("take.wav", 44) !== "");
            var page = makePage(1);
            compare(page.loadedPath, recordings.folder() + "/take.wav");
            tryVerify(function() {
                return !page.audioFile.loading;
            }, 20000, "the empty recording is read");
            verify(recordings.writeTone("take.wav", 2) !== "");
            controller.fileManager.provider.refresh();
            mouseClick(findByName(row(page, 0), "playButton"));
            tryVerify(function() {
                return page.playing && page.player.position > 0;
            }, 10000, "the play head moves");
            // The player announces the length on its own, not always before
            // the play head first moves.
            tryVerify(function() {
                return page.player.duration > 1500;
            }, 10000, "the whole recording is played");
            tryVerify(function() {
                return page.audioFile.frames > 0;
            }, 20000, "the waveform shows the recording");
            page.player.stop();
        }

        // A press on a row that is not loaded yet loads and plays it in one go:
        // every time, the play head moves.
        function test_playWhileLoadingMoves() {
            recordings.writeTone("a.wav", 2);
            recordings.writeTone("b.wav", 2);
            var page = makePage(2);
            for (var i = 0; i < 6; ++i) {
                var index = (i + 1) % 2;
                mouseClick(findByName(row(page, index), "playButton"));
                compare(page.selectedIndex, index);
                tryVerify(function() {
                    return page.playing && page.player.position > 0;
                }, 10000, "the play head moves, press " + i);
                page.player.stop();
            }
        }

        // What the play button does comes from the player and the selected
        // row: the other row's play, or the end of a recording, does not leave
        // a row whose next click only stops.
        function test_playButtonFollowsThePlayer() {
            recordings.writeTone("a.wav", 0.4);
            recordings.writeTone("b.wav", 3);
            var page = makePage(2);
            waitLoaded(page);
            var playA = findByName(row(page, 0), "playButton");
            var playB = findByName(row(page, 1), "playButton");
            compare(String(playA.imageSource), "qrc:/icons/play.svg");
            mouseClick(playA);
            tryVerify(function() {
                return page.playing;
            }, 10000);
            compare(String(playA.imageSource), "qrc:/icons/pause.svg");
            // a.wav reaches its end: one click plays it again.
            tryVerify(function() {
                return !page.playing;
            }, 10000, "a.wav ends");
            compare(String(playA.imageSource), "qrc:/icons/play.svg");
            mouseClick(playA);
            tryVerify(function() {
                return page.playing;
            }, 10000, "a.wav plays again");
            // Another row: it plays, and the first shows play.
            mouseClick(playB);
            compare(page.selectedIndex, 1);
            waitLoaded(page);
            tryVerify(function() {
                return page.playing;
            }, 10000, "b.wav plays");
            compare(String(playA.imageSource), "qrc:/icons/play.svg");
            compare(String(playB.imageSource), "qrc:/icons/pause.svg");
            // Back to the first: it plays at once.
            mouseClick(playA);
            compare(page.selectedIndex, 0);
            waitLoaded(page);
            tryVerify(function() {
                return page.playing;
            }, 10000, "a.wav plays after b.wav");
            // A click on the playing row stops it.
            mouseClick(playA);
            verify(!page.playing);
        }

        function test_deleteOnlyAfterConfirmation_data() {
            return [{
                "tag": "cancelled",
                "button": "dialogCancelButton",
                "removed": false
            }, {
                "tag": "confirmed",
                "button": "dialogYesButton",
                "removed": true
            }];
        }

        function test_deleteOnlyAfterConfirmation(data) {
            var kept = recordings.writeTone("a kept.wav", 0.2);
            var doomed = recordings.writeTone("b doomed.wav", 0.2);
            var page = makePage(2);
            mouseClick(findByName(row(page, 1), "recordingName"));
            mouseClick(findByName(row(page, 1), "moreButton"));
            var menu = row(page, 1).menu;
            tryCompare(menu, "opened", true);
            var deleteItem = findByName(menu, "deleteItem");
            verify(deleteItem);
            compare(deleteItem.text, "Delete");
            compare(findByName(menu, "openFolderItem").text, "Open containing folder");
            mouseClick(deleteItem);
            var button = null;
            tryVerify(function() {
                button = findByName(testCase.Overlay.overlay, data.button);
                return button !== null && button.visible && textInOverlay("Delete Recording") !== null;
            }, 5000, "the confirmation shows");
            verify(textInOverlay("Are you sure you want to delete the selected recording?") !== null);
            // Nothing is gone while the question is open.
            verify(recordings.exists(doomed));
            mouseClick(button);
            if (data.removed) {
                tryCompare(page.list, "count", 1, 10000);
                verify(!recordings.exists(doomed));
                compare(findByName(row(page, 0), "recordingName").text, "a kept.wav");
                compare(page.countText.text, "1 file");
                // The deleted recording was selected: the band goes.
                compare(page.selectedIndex, -1);
                verify(!page.band.visible);
            } else {
                wait(200);
                compare(page.list.count, 2);
                verify(recordings.exists(doomed));
            }
            verify(recordings.exists(kept));
        }

        function test_invitationClosesTheRowMenu() {
            recordings.writeTone("a.wav", 0.2);
            var page = makePage(1);
            mouseClick(findByName(row(page, 0), "moreButton"));
            var menu = row(page, 0).menu;
            tryCompare(menu, "opened", true);
            controller.sessionManager.invitationReceived({});
            tryCompare(menu, "opened", false);
        }

        name: "FileBrowser"
    }

}
