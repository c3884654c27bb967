import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml"

Item {
    id: window

    width: 1024
    height: 720

    Component {
        id: pictureComponent

        ProfilePicture {
        }

    }

    Component {
        id: profileComponent

        Profile {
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

        function init() {
            fakeService.reset();
            browser.clear();
        }

        function cleanup() {
            signOut();
            verifyNoWarnings();
        }

        function pictureRequests(id) {
            return fakeService.targets("GET").filter(function(target) {
                return target.indexOf("/users/" + id + "/picture") === 0;
            });
        }

        function test_initials_data() {
            return [{
                "tag": "two words",
                "name": "John Smith",
                "initials": "J S"
            }, {
                "tag": "lower case",
                "name": "ann lee",
                "initials": "a l"
            }, {
                "tag": "digit and accent give none",
                "name": "1abc \u00c9mile zed",
                "initials": " z"
            }, {
                "tag": "empty",
                "name": "",
                "initials": ""
            }, {
                "tag": "markup",
                "name": "<b>Ann</b>",
                "initials": ""
            }];
        }

        function test_initials(data) {
            var picture = createTemporaryObject(pictureComponent, window, {
                "name": data.name
            });
            compare(picture.initials, data.initials);
            compare(findByName(picture, "initials").text, data.initials);
        }

        function test_pictureFromTheServiceBustsTheCache() {
            fakeService.respondPicture("GET", "/users/{id}/picture", "red");
            var url = fakeService.url() + "/users/5/picture";
            var picture = createTemporaryObject(pictureComponent, window, {
                "imageSource": url,
                "name": "Ann Lee"
            });
            var image = findByName(picture, "picture");
            tryCompare(image, "status", Image.Ready, 20000);
            compare(String(image.source), url + "?version=0");
            compare(picture.version, 1);
            picture.imageSource = "";
            compare(String(image.source), "");
            picture.imageSource = url;
            tryCompare(image, "status", Image.Ready, 20000);
            compare(String(image.source), url + "?version=1");
            verify(pictureRequests("5").indexOf("/users/5/picture?version=1") >= 0);
            var pixel = grabImage(picture).pixel(picture.width / 2, picture.height / 2);
            compare(String(pixel), "#ff0000");
        }

        function test_withoutAPictureTheInitialsStay_data() {
            return [{
                "tag": "not found",
                "status": 404
            }, {
                "tag": "server error",
                "status": 500
            }];
        }

        function test_withoutAPictureTheInitialsStay(data) {
            fakeService.respond("GET", "/users/{id}/picture", data.status);
            var picture = createTemporaryObject(pictureComponent, window, {
                "imageSource": fakeService.url() + "/users/6/picture",
                "name": "Ann Lee"
            });
            tryVerify(function() {
                return pictureRequests("6").length === 1;
            }, 20000);
            // The answer has been handled once the request object is done.
            tryCompare(picture.request, "readyState", XMLHttpRequest.DONE, 20000);
            compare(String(findByName(picture, "picture").source), "");
            compare(picture.version, 0);
            verify(findByName(picture, "initials").visible);
        }

        function test_emptySourceSendsNothing() {
            var picture = createTemporaryObject(pictureComponent, window, {
                "name": "Ann Lee"
            });
            compare(picture.request, null);
            compare(fakeService.targets("GET").length, 0);
        }

        function test_removeOnlyWhileOffered_data() {
            return [{
                "tag": "offered",
                "showRemove": true,
                "removed": 1
            }, {
                "tag": "not offered",
                "showRemove": false,
                "removed": 0
            }];
        }

        function test_removeOnlyWhileOffered(data) {
            var picture = createTemporaryObject(pictureComponent, window, {
                "showRemove": data.showRemove
            });
            var removed = signalSpy.createObject(testCase, {
                "target": picture,
                "signalName": "remove"
            });
            mouseMove(picture);
            compare(findByName(picture, "removeOverlay").visible, data.showRemove);
            mouseClick(picture);
            compare(removed.count, data.removed);
            removed.destroy();
        }

        function test_statusColour_data() {
            return [{
                "tag": "offline",
                "online": false,
                "inSession": false,
                "color": "#ff0000"
            }, {
                "tag": "online",
                "online": true,
                "inSession": false,
                "color": "#00d2be"
            }, {
                "tag": "in session",
                "online": true,
                "inSession": true,
                "color": "#ffd700"
            }];
        }

        function test_statusColour(data) {
            var picture = createTemporaryObject(pictureComponent, window, {
                "showStatus": true,
                "online": data.online,
                "inSession": data.inSession
            });
            compare(String(findByName(picture, "statusBadge").color), data.color);
        }

        function createProfile() {
            var page = createTemporaryObject(profileComponent, window);
            page.forceActiveFocus();
            waitForRendering(page);
            return page;
        }

        function test_pageShowsTheUserAsPlainText() {
            var email = signIn("<b>Ann</b> <img src=\"" + fakeService.url() + "/users/evil/picture\">");
            var page = createProfile();
            compare(page.nameField.text, controller.userManager.user.name);
            compare(findByName(page, "emailField").text, email);
            verify(findByName(page, "emailField").readOnly);
            verify(page.choosePictureButton.activeFocus, "the page's focus goes to Choose Picture");
            var picture = findByName(page, "profilePicture");
            compare(picture.imageSource, fakeService.url() + "/users/" + controller.userManager.user.id + "/picture");
            compare(fakeService.count("GET", "/users/evil/picture"), 0);
        }

        function replaceText(field, text) {
            mouseClick(field);
            keySequence(StandardKey.SelectAll);
            for (var i = 0; i < text.length; ++i) keyClick(text.charAt(i))
        }

        function test_nameGoesOutWhenEditingFinishes() {
            var email = signIn("Ann Lee");
            var page = createProfile();
            replaceText(page.nameField.field, "Ann Smith");
            compare(fakeService.count("PATCH", "/me/"), 0, "nothing goes out while typing");
            keyClick(Qt.Key_Return);
            tryVerify(function() {
                return fakeService.account(email).name === "Ann Smith";
            }, 20000);
            keyClick(Qt.Key_Return);
            compare(fakeService.bodies("PATCH", "/me/"), [{
                "name": "Ann Smith"
            }]);
        }

        function test_companyGoesOutWhenTheFieldLosesFocus() {
            var email = signIn("Ann Lee");
            var page = createProfile();
            replaceText(page.companyField.field, "Acme");
            mouseClick(page.choosePictureButton, 1, 1, Qt.LeftButton);
            page.fileDialog.close();
            tryVerify(function() {
                return fakeService.account(email).company === "Acme";
            }, 20000);
            compare(fakeService.bodies("PATCH", "/me/"), [{
                "company": "Acme"
            }]);
        }

        function test_lastNameWinsWithOneRequestInFlight() {
            var email = signIn("Ann Lee");
            var page = createProfile();
            // Long enough for the three names to be typed before the first
            // answer comes, on a machine as busy as it gets.
            fakeService.delay("PATCH", "/me/", 5000);
            var names = ["A", "AB", "ABC"];
            for (var i = 0; i < names.length; ++i) {
                replaceText(page.nameField.field, names[i]);
                keyClick(Qt.Key_Return);
            }
            // The first answer is held back: the others wait for it.
            tryVerify(function() {
                return fakeService.count("PATCH", "/me/") === 1;
            }, 20000);
            compare(fakeService.account(email).name, "A");
            tryVerify(function() {
                return fakeService.account(email).name === "ABC";
            }, 20000);
            compare(fakeService.bodies("PATCH", "/me/"), [{
                "name": "A"
            }, {
                "name": "ABC"
            }]);
        }

        function test_dashboardOpensInTheBrowser() {
            signIn();
            var page = createProfile();
            mouseClick(findByName(page, "openDashboardButton"));
            compare(browser.opened, [controller.networkManager.dashboardUrl + "/me/profile"]);
        }

        function test_choosePictureOpensTheFileDialog() {
            signIn();
            var page = createProfile();
            mouseClick(page.choosePictureButton);
            verify(page.fileDialog.visible);
            compare(page.fileDialog.title, "Please choose a file");
            page.fileDialog.close();
        }

        name: "Profile"
    }

}
