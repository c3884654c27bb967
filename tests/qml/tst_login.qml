import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml"

Item {
    id: window

    width: 1024
    height: 720

    Component {
        id: loginComponent

        Login {
            anchors.fill: parent
            messageTimeout: 400
        }

    }

    TarvaneTestCase {
        id: testCase

        property var page: null

        function init() {
            page = createTemporaryObject(loginComponent, window);
            page.forceActiveFocus();
            // Positioners lay out before the first frame; a person clicks after it.
            waitForRendering(page);
        }

        function item(name) {
            var found = findByName(page, name);
            verify(found, name);
            return found;
        }

        function typeInto(name, text) {
            var field = item(name);
            mouseClick(field);
            verify(field.input.activeFocus, name);
            for (var i = 0; i < text.length; ++i) keyClick(text.charAt(i))
            compare(field.text, text);
        }

        // Clicks, from the start, and the state, title, bottom line and
        // switch button they lead to.
        function test_states_data() {
            return [{
                "tag": "start",
                "clicks": [],
                "state": "signin",
                "title": "Sign In",
                "line": "Don't have an account?",
                "button": "Signup"
            }, {
                "tag": "signup",
                "clicks": ["switchButton"],
                "state": "signup",
                "title": "Sign Up",
                "line": "Already have an account?",
                "button": "Signin"
            }, {
                "tag": "signup and back",
                "clicks": ["switchButton", "switchButton"],
                "state": "signin",
                "title": "Sign In",
                "line": "Don't have an account?",
                "button": "Signup"
            }, {
                "tag": "forgot password",
                "clicks": ["forgotPassword"],
                "state": "recover",
                "title": "Recover",
                "line": "Already have an account?",
                "button": "Signin"
            }, {
                "tag": "recover then switch",
                "clicks": ["forgotPassword", "switchButton"],
                "state": "signin",
                "title": "Sign In",
                "line": "Don't have an account?",
                "button": "Signup"
            }];
        }

        function test_states(data) {
            for (var i = 0; i < data.clicks.length; ++i) mouseClick(item(data.clicks[i]))
            compare(page.state, data.state);
            compare(item("boxTitle").text, data.title);
            compare(item("bottomLine").text, data.line);
            compare(item("switchButton").text, data.button);
            compare(item("signinForm").visible, data.state === "signin");
            compare(item("signupForm").visible, data.state === "signup");
            compare(item("recoverForm").visible, data.state === "recover");
        }

        function test_fieldsKeepTheirTextAcrossForms() {
            typeInto("signinEmail", "a@b.c");
            mouseClick(item("switchButton"));
            mouseClick(item("switchButton"));
            compare(item("signinEmail").text, "a@b.c");
        }

        function test_errorHidesForgotPasswordForItsTime() {
            var error = item("signinError");
            var forgot = item("forgotPassword");
            controller.userManager.error("Invalid credentials");
            compare(error.text, "Invalid credentials");
            verify(error.visible);
            verify(!forgot.visible);
            verify(error.activeFocus);
            tryCompare(error, "text", "", 10000);
            verify(forgot.visible);
        }

        function test_secondErrorStaysItsFullTime() {
            var error = item("signinError");
            var first = Date.now();
            controller.userManager.error("Server error");
            tryVerify(function() {
                return Date.now() - first >= 250;
            });
            var second = Date.now();
            controller.userManager.error("Unknown error");
            compare(error.text, "Unknown error");
            tryCompare(error, "text", "", 10000);
            verify(Date.now() - second >= page.messageTimeout, "cleared after " + (Date.now() - second) + " ms");
        }

        function test_messagesReachEveryForm_data() {
            return [{
                "tag": "info",
                "signal": "info",
                "color": "#ffffff"
            }, {
                "tag": "error",
                "signal": "error",
                "color": "#ff6b6b"
            }];
        }

        function test_messagesReachEveryForm(data) {
            controller.userManager[data.signal]("Email sent to <b>x</b>");
            compare(item("signupMessage").text, "Email sent to <b>x</b>");
            compare(item("recoverMessage").text, "Email sent to <b>x</b>");
            compare(String(item("recoverMessage").color), data.color);
            compare(item("recoverMessage").textFormat, Text.PlainText);
            tryCompare(item("recoverMessage"), "text", "", 10000);
        }

        function test_enterInThePasswordFieldSignsUp() {
            fakeService.reset();
            mouseClick(item("switchButton"));
            var email = "enter." + Date.now() + "@example.org";
            typeInto("signupName", "Eve Enter");
            typeInto("signupEmail", email);
            typeInto("signupPassword", "pw1");
            keyClick(Qt.Key_Return);
            tryCompare(item("signupMessage"), "text", "Check your email", 20000);
            var bodies = fakeService.bodies("POST", "/auth/signup");
            compare(bodies.length, 1);
            compare(bodies[0].name, "Eve Enter");
            compare(bodies[0].email, email);
            compare(bodies[0].password, "pw1");
            compare(fakeService.account(email).name, "Eve Enter");
            compare(item("signupPassword").text, "");
            compare(item("signupEmail").text, email);
        }

        function test_enterSignsInAndAWrongPasswordIsShown() {
            fakeService.reset();
            var email = "wrong." + Date.now() + "@example.org";
            fakeService.addAccount("Wes", email, "right");
            typeInto("signinEmail", email);
            typeInto("signinPassword", "wrong");
            keyClick(Qt.Key_Return);
            tryCompare(item("signinError"), "text", "Invalid credentials", 20000);
            compare(fakeService.bodies("POST", "/auth/signin")[0].password, "wrong");
            compare(controller.userManager.user, null);
        }

        // A sign-in that succeeds clears the password, and so does a sign-out
        // (whatever the field then holds); the address stays for next time.
        function test_passwordIsClearedAtSignInAndSignOut() {
            fakeService.reset();
            var email = "pat." + Date.now() + "@example.org";
            fakeService.addAccount("Pat", email, "secret");
            typeInto("signinEmail", email);
            typeInto("signinPassword", "secret");
            keyClick(Qt.Key_Return);
            tryVerify(function() {
                return controller.userManager.user !== null;
            }, 20000, "the user is signed in");
            compare(item("signinPassword").text, "");
            compare(item("signinEmail").text, email);
            typeInto("signinPassword", "left behind");
            item("signupPassword").text = "left behind";
            signOut();
            tryCompare(controller.userManager, "user", null, 20000);
            compare(item("signinPassword").text, "");
            compare(item("signupPassword").text, "");
            compare(item("signinEmail").text, email);
        }

        function test_emptyFieldsAreSentAndTheAnswerShown() {
            fakeService.reset();
            mouseClick(item("signinButton"));
            tryCompare(item("signinError"), "text", "Please review all form fields", 20000);
            compare(fakeService.bodies("POST", "/auth/signin")[0].email, "");
        }

        function test_busyOnEveryFormWhileARequestIsPending() {
            fakeService.reset();
            fakeService.delay("POST", "/auth/recover", 1500);
            mouseClick(item("forgotPassword"));
            typeInto("recoverEmail", "nobody@example.org");
            mouseClick(item("recoverButton"));
            var forms = ["signinForm", "signupForm", "recoverForm"];
            for (var i = 0; i < forms.length; ++i) verify(findByName(item(forms[i]), "busyIndicator").running, forms[i])
            tryCompare(controller.userManager, "logging", false, 20000);
            verify(!findByName(item("recoverForm"), "busyIndicator").running);
            compare(item("recoverMessage").text, "Failed to process request");
        }

        function test_termsOpenInTheBrowser() {
            browser.clear();
            mouseClick(item("termsLink"));
            compare(browser.opened, [controller.networkManager.websiteUrl + "/terms-and-conditions"]);
        }

        name: "Login"
    }

}
