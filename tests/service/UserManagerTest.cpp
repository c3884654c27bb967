/*
 * Drives UserManager through sign-in, sign-up, recovery, restart and profile edits, and checks the
 * outcome in three places: the signals it emits, the requests the fake service recorded and the
 * token a fresh TokenStore reads back. The service, the ServerClient singleton, the settings and
 * the log outlive a single test, so init() resets most of what a test leaves behind; the log is
 * not cleared. Requests are asynchronous: a spy is set up before the call, and a check that
 * something does not happen first waits a moment to give it the chance.
 */
#include "service/UserManager.h"

#include "app/Logger.h"
#include "service/ServerClient.h"
#include "service/TokenStore.h"
#include "service/User.h"
#include "support/ReplyCounter.h"
#include "support/fakeservice/FakeService.h"

#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The account flows against the fake service on loopback. No Secret Service
// runs here, so the token store keeps its private file.
class UserManagerTest : public QObject
{
    Q_OBJECT

private:
    // One service serves all the tests, so its accounts, overrides and recorded requests carry
    // over from one test to the next unless init() clears them.
    FakeService service;
    const QString email = QStringLiteral("ada@example.org");
    const QString password = QStringLiteral("correct horse");

    // Reads through a store of its own, so the answer is what was really kept and not what a
    // manager still holds in memory. The text for a time-out differs from the empty string that
    // stands for no token.
    static QString storedToken()
    {
        TokenStore store;
        QSignalSpy read(&store, &TokenStore::readFinished);
        store.read();
        if (!read.wait(5000))
            return QStringLiteral("<no answer>");
        return read.first().first().toString();
    }

    // Waits for the write to finish before the local store goes out of scope, so that a manager
    // started next finds the token.
    static void storeToken(const QString& token)
    {
        TokenStore store;
        QSignalSpy written(&store, &TokenStore::writeFinished);
        store.write(token);
        QVERIFY(written.wait(5000));
    }

    // Counts what reached the service since init() last cleared the record. The path is given as
    // the client sends it: the profile is fetched from "/me" but changed at "/me/", with the
    // slash.
    int count(const QByteArray& method, const QByteArray& path)
    {
        return service.http().requests(method, path).size();
    }

    // Signs in through the manager and waits for the user.
    void signIn(UserManager& manager)
    {
        // The user arrives only after two requests, the sign-in and then GET /me, so every test
        // that calls this starts with one GET /me already counted.
        QSignalSpy changed(&manager, &UserManager::userChanged);
        manager.signin(email, password);
        QVERIFY(changed.wait(5000));
        QVERIFY(manager.user());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Lets the spies on userChanged record the User pointer, which the logout test takes out
        // again with value<User*>().
        qRegisterMetaType<User*>();
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QVERIFY(service.listen());
        // The address is known once the service listens, and it has to be in the environment
        // before init() makes the first call to ServerClient::instance().
        qputenv("TARVANE_SERVICE_URL", service.url().toUtf8());
    }

    void init()
    {
        // A test that closes the port can stop at a failed check before it opens it again. The
        // same port is used, as the address in the environment was set only once.
        if (!service.http().isListening())
            QVERIFY(service.http().listen(service.http().port()));
        service.http().clearOverrides();
        service.http().clearRequests();
        service.accounts().revokeTokens();
        // An account that is already there is not added again, so this step does not put back a
        // name or company changed by an earlier test. Qt Test runs the slots in the order they are
        // declared, and the sign-in test that expects the name "Ada" stands before the tests that
        // change it.
        if (!service.accounts().hasAccount(email))
            service.accounts().addAccount(QStringLiteral("Ada"), email, password);
        // A token can wait for the next start in two places, the old settings key and the store's
        // file. Both are emptied, or start() would sign in with the token of an earlier test.
        QSettings().clear();
        QFile::remove(TokenStore::fallbackFilePath());
        // The client is a singleton and would go on sending the token of the user signed in last.
        ServerClient::instance()->setToken(QString());
    }

    // The statuses 403 and 503 have no text of their own and fall to "Unknown error", although 500
    // has one: the match is by exact status, not by class.
    void signinFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("400") << 400 << "Please review all form fields";
        QTest::newRow("401") << 401 << "Invalid credentials";
        QTest::newRow("403") << 403 << "Unknown error";
        QTest::newRow("404") << 404 << "Invalid request";
        QTest::newRow("500") << 500 << "Server error";
        QTest::newRow("503") << 503 << "Unknown error";
    }

    void signinFailures()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        service.http().setResponse("POST", QStringLiteral("/auth/signin"), FakeResponse::error(status));

        UserManager manager;
        QSignalSpy errors(&manager, &UserManager::error);
        QSignalSpy logging(&manager, &UserManager::loggingChanged);
        manager.signin(email, password);
        // The flag is up as soon as signin() returns, before the event loop has run and any reply
        // can have come.
        QVERIFY(manager.logging());
        QVERIFY(errors.wait(5000));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), text);
        QVERIFY(!manager.logging());
        // One change to true when the request starts and one back to false when it fails.
        QCOMPARE(logging.count(), 2);
        QVERIFY(!manager.user());
        // The profile is fetched only after a successful sign-in.
        QCOMPARE(count("GET", "/me"), 0);
    }

    // A service that takes the sign-in and never answers: after the time-out
    // the page hears of it, and it is logged.
    void signinWithoutAnswerFails()
    {
        // A delay of -1 makes the service keep the request and never reply.
        FakeResponse never;
        never.delayMs = -1;
        service.http().setResponse("POST", QStringLiteral("/auth/signin"), never);
        // The short limit has to be in force while signin() sends its request, and is put back
        // right after the call so that it touches no other request. The wait below then has ten
        // seconds for a time-out of half a second.
        ServerClient::instance()->setTransferTimeout(500);
        UserManager manager;
        QSignalSpy errors(&manager, &UserManager::error);
        manager.signin(email, password);
        ServerClient::instance()->setTransferTimeout(ServerClient::transferTimeoutMs);
        QVERIFY(errors.wait(10000));
        QCOMPARE(errors.first().first().toString(), QStringLiteral("The service did not answer"));
        QVERIFY(!manager.logging());
        QVERIFY(
            Logger::instance()->console().contains("UserManager - Sign-in got no answer from the service"));
        // The time-out ends the attempt: the sign-in is not sent a second time.
        QCOMPARE(count("POST", "/auth/signin"), 1);
    }

    void signinWithClosedPortIsOffline()
    {
        // With nothing listening the connection is refused and there is no HTTP status at all,
        // which gives another message than a service that accepts the request and stays silent.
        service.http().close();
        UserManager manager;
        QSignalSpy errors(&manager, &UserManager::error);
        manager.signin(email, password);
        QVERIFY(errors.wait(5000));
        QCOMPARE(errors.first().first().toString(), QStringLiteral("You are offline"));
        QVERIFY(service.http().listen(service.http().port()));
    }

    void reportStatusTable()
    {
        // Zero stands for a request that got no status. 418 is an example of a status without a
        // text of its own.
        QCOMPARE(UserManager::reportStatus(0), QStringLiteral("You are offline"));
        QCOMPARE(UserManager::reportStatus(418), QStringLiteral("Unknown error"));
    }

    void signinFetchesTheUserAndStoresTheToken()
    {
        UserManager manager;
        // Watches for messages to the user: a plain sign-in is expected to give none, unlike
        // sign-up and recovery.
        QSignalSpy infos(&manager, &UserManager::info);
        signIn(manager);

        const QList<FakeRequest> signins = service.http().requests("POST", "/auth/signin");
        QCOMPARE(signins.size(), 1);
        // The whole object is compared, so a field too many fails as well as a missing one.
        QCOMPARE(signins.first().json(),
            (QJsonObject{{"email", email}, {"password", password}, {"os", QStringLiteral("win")}}));
        // There is no token yet, and the header is left out altogether rather than sent empty.
        QVERIFY(!signins.first().hasHeader("Authorization"));

        User* user = manager.user();
        QCOMPARE(user->name(), QStringLiteral("Ada"));
        QCOMPARE(user->email(), email);
        QCOMPARE(user->id(), service.accounts().account(email).id);
        // The test does not know the token beforehand. It takes the one sent with GET /me as the
        // reference and then expects the same value in the user, in the client and in the store.
        const QString token = service.http().requests("GET", "/me").first().bearerToken();
        QVERIFY(!token.isEmpty());
        QCOMPARE(user->token(), token);
        QCOMPARE(ServerClient::instance()->token(), token);
        QCOMPARE(storedToken(), token);
        QVERIFY(infos.isEmpty());
        QVERIFY(!manager.logging());
    }

    void signup()
    {
        UserManager manager;
        QSignalSpy infos(&manager, &UserManager::info);
        QSignalSpy errors(&manager, &UserManager::error);
        manager.signup(QStringLiteral("Bo"), QStringLiteral("bo@example.org"), QStringLiteral("pw"));
        QVERIFY(infos.wait(5000));
        // Sign-up creates the account but signs nobody in; the user is only told to look at the
        // mail.
        QCOMPARE(infos.first().first().toString(), QStringLiteral("Check your email"));
        QVERIFY(!manager.user());
        QVERIFY(service.accounts().hasAccount(QStringLiteral("bo@example.org")));
        QCOMPARE(service.http().requests("POST", "/auth/signup").first().json(),
            (QJsonObject{{"name", "Bo"}, {"email", "bo@example.org"}, {"password", "pw"}}));

        // The same address again is refused by the service.
        manager.signup(QStringLiteral("Bo"), QStringLiteral("bo@example.org"), QStringLiteral("pw"));
        // The refusal shows as the same text that signinFailures() expects for status 400.
        QVERIFY(errors.wait(5000));
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Please review all form fields"));
    }

    void recover_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("error");
        // Exactly one of the two message columns is filled in each row; the empty one means that
        // this signal must not come.
        QTest::newRow("known") << "ada@example.org"
                               << "Email sent to ada@example.org"
                               << "";
        QTest::newRow("unknown") << "nobody@example.org"
                                 << ""
                                 << "Failed to process request";
    }

    void recover()
    {
        QFETCH(QString, address);
        QFETCH(QString, info);
        QFETCH(QString, error);
        UserManager manager;
        QSignalSpy infos(&manager, &UserManager::info);
        QSignalSpy errors(&manager, &UserManager::error);
        manager.recover(address);
        // Waits for whichever signal comes first. The two comparisons below then check both, so
        // the right text on the wrong signal fails.
        QTRY_COMPARE(infos.count() + errors.count(), 1);
        QCOMPARE(infos.isEmpty() ? QString() : infos.first().first().toString(), info);
        QCOMPARE(errors.isEmpty() ? QString() : errors.first().first().toString(), error);
        QCOMPARE(service.http().requests("POST", "/auth/recover").first().json(),
            (QJsonObject{{"email", address}}));
    }

    // Calls logout() twice to show that the second call, with no user left, does nothing: one
    // userChanged, one sign-out request.
    void logoutClearsTheTokenEverywhere()
    {
        UserManager manager;
        signIn(manager);
        const QString token = manager.user()->token();
        QSignalSpy changed(&manager, &UserManager::userChanged);

        manager.logout();
        manager.logout();
        // Checked without running the event loop, so the user is gone when logout() returns and
        // not when the service has replied.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().value<User*>(), nullptr);
        QTRY_COMPARE(count("POST", "/auth/signout"), 1);
        // The sign-out still has to carry the old token, for the service to know which one to end,
        // although the client itself forgets it.
        QCOMPARE(service.http().requests("POST", "/auth/signout").first().bearerToken(), token);
        QCOMPARE(storedToken(), QString());

        // Later calls no longer carry the signed-out token.
        QCOMPARE(ServerClient::instance()->token(), QString());
        // Sent through the client directly, as no manager would fetch the profile now. It is the
        // second GET /me; the first came from the sign-in.
        ServerClient::instance()->request(ServerClient::Get, QStringLiteral("/me"), {}, true);
        QTRY_COMPARE(count("GET", "/me"), 2);
        QCOMPARE(service.http().requests("GET", "/me").last().bearerToken(), QString());
        // Leaves time for a second sign-out request, were there one, to reach the service before
        // the count is checked again.
        QTest::qWait(200);
        QCOMPARE(count("POST", "/auth/signout"), 1);
    }

    void startWithoutTokenOnlyAsksForTheVersion()
    {
        UserManager manager;
        manager.start();
        QTRY_COMPARE(count("GET", "/version"), 1);
        // A profile request sent by mistake would follow the version request, so the total is
        // taken only after a pause.
        QTest::qWait(300);
        QCOMPARE(service.http().requests().size(), 1);
        QVERIFY(!manager.user());
        QVERIFY(Logger::instance()->console().contains(QStringLiteral("UserManager - API Version: 1.0.0")));
    }

    void startRestoresTheStoredToken()
    {
        // The token is made by the service itself, so it is valid without any sign-in having gone
        // through the client.
        const QString token = service.accounts().issueToken(email);
        storeToken(token);

        UserManager manager;
        QSignalSpy changed(&manager, &UserManager::userChanged);
        manager.start();
        QVERIFY(changed.wait(5000));
        QCOMPARE(manager.user()->email(), email);
        QCOMPARE(manager.user()->token(), token);
        // The version is asked for without a token, leaving the bare word "Bearer" in the header,
        // while GET /me carries the restored one.
        QCOMPARE(
            service.http().requests("GET", "/version").first().header("Authorization"), QByteArray("Bearer"));
        QCOMPARE(service.http().requests("GET", "/me").first().bearerToken(), token);
    }

    void legacyTokenIsMoved()
    {
        const QString token = service.accounts().issueToken(email);
        // Puts the token under the settings key alone; init() has removed the store's file, so the
        // manager can have it from nowhere else.
        QSettings().setValue(QStringLiteral("userManager/token"), token);

        UserManager manager;
        QSignalSpy changed(&manager, &UserManager::userChanged);
        manager.start();
        QVERIFY(changed.wait(5000));
        QCOMPARE(manager.user()->token(), token);
        // Moved, not copied: the settings key must be gone and the store must hold the token.
        QVERIFY(!QSettings().contains(QStringLiteral("userManager/token")));
        QCOMPARE(storedToken(), token);
    }

    // Only the service rejecting the token erases it; being offline or a
    // service in trouble keeps it for the next try.
    void failedRestore_data()
    {
        QTest::addColumn<int>("status"); // 0: port closed
        QTest::addColumn<bool>("erased");
        // Both 401 and 403 count as a rejection of the token here, although signing in treats 403
        // as an unknown error. A 404 says nothing about the token and keeps it.
        QTest::newRow("401") << 401 << true;
        QTest::newRow("403") << 403 << true;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("503") << 503 << false;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("offline") << 0 << false;
    }

    void failedRestore()
    {
        QFETCH(int, status);
        QFETCH(bool, erased);
        const QString token = service.accounts().issueToken(email);
        storeToken(token);
        if (status)
            service.http().setResponse("GET", QStringLiteral("/me"), FakeResponse::error(status));
        else
            service.http().close();

        UserManager manager;
        QSignalSpy changed(&manager, &UserManager::userChanged);
        // The log grows through the whole run and earlier rows write the same lines, so only the
        // part after this point is searched.
        const QString before = Logger::instance()->console();
        manager.start();
        QTRY_VERIFY(Logger::instance()->console().size() > before.size()
            && Logger::instance()
                   ->console()
                   .mid(before.size())
                   .contains(QStringLiteral("Couldn't fetch me")));
        // The log line is not the end of the work; this leaves time for the erasure and for a
        // userChanged that should not come.
        QTest::qWait(100);
        QVERIFY(changed.isEmpty());
        QCOMPARE(storedToken(), erased ? QString() : token);
        // The line about the token appears exactly when it is erased. With 500, for example, the
        // log has "Couldn't fetch me" without the rest, and the store still returns the token.
        QCOMPARE(Logger::instance()
                     ->console()
                     .mid(before.size())
                     .contains(QStringLiteral("UserManager - Couldn't fetch me. Reseting token")),
            erased);

        // The service is reachable and well again: a kept token signs in.
        if (!status)
            QVERIFY(service.http().listen(service.http().port()));
        service.http().clearOverrides();
        // The retry uses the token that was kept, with no new sign-in. After a rejection there is
        // none left, so the same call must change nothing.
        manager.retryFetchUser();
        if (erased) {
            QTest::qWait(300);
            QVERIFY(changed.isEmpty());
        } else {
            QVERIFY(changed.wait(5000));
            QCOMPARE(manager.user()->token(), token);
        }
    }

    void retryWithoutFailureDoesNothing()
    {
        UserManager manager;
        signIn(manager);
        QSignalSpy changed(&manager, &UserManager::userChanged);
        manager.retryFetchUser();
        QTest::qWait(200);
        // Still the one request of the sign-in: a retry does something only after a fetch that
        // failed.
        QCOMPARE(count("GET", "/me"), 1);
        QVERIFY(changed.isEmpty());
    }

    void tokenNeverReachesTheLog()
    {
        UserManager manager;
        signIn(manager);
        const QString token = manager.user()->token();
        manager.logout();
        // The logout erased the token, so it is put back for the second manager, which plays the
        // part of the next start and meets a 401. That way the token passes through sign-in,
        // sign-out, restore and reset before the log is searched for it.
        storeToken(token);
        service.http().setResponse("GET", QStringLiteral("/me"), FakeResponse::error(401));
        UserManager restarted;
        restarted.start();
        QTRY_VERIFY(Logger::instance()->console().contains(QStringLiteral("Reseting token")));
        QVERIFY(!Logger::instance()->console().contains(token));
        QVERIFY(!Logger::instance()->console().contains(password));
    }

    void localPathOfPicture_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("path");
        QTest::newRow("file url") << "file:///tmp/face.png"
                                  << "/tmp/face.png";
        // Percent-encoding is undone for a URL, while the rows below show that a path without a
        // scheme comes back unchanged, relative or not.
        QTest::newRow("encoded file url") << "file:///tmp/my%20face.png"
                                          << "/tmp/my face.png";
        QTest::newRow("plain path") << "/tmp/face.png"
                                    << "/tmp/face.png";
        QTest::newRow("relative path") << "face.png"
                                       << "face.png";
    }

    void localPathOfPicture()
    {
        QFETCH(QString, given);
        QFETCH(QString, path);
        QCOMPARE(User::localPath(given), path);
    }

    void pictureUploadAndProfileUpdates()
    {
        UserManager manager;
        signIn(manager);
        User* user = manager.user();
        // Each profile change in this test adds two idChanged signals: the count is 2 after the
        // picture and 4 after the name. These totals are how the test knows that the refresh is
        // over.
        QSignalSpy ids(user, &User::idChanged);
        QSignalSpy names(user, &User::nameChanged);

        QTemporaryDir folder;
        // The space in the name becomes %20 in the URL passed to upload(), so the picture is found
        // only if the URL is decoded to a local path.
        QFile file(folder.filePath(QStringLiteral("my face.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromHex("89504e470d0a1a0a") + "picture");
        file.close();
        user->upload(QUrl::fromLocalFile(file.fileName()).toString());
        QTRY_COMPARE(count("POST", "/me/picture"), 1);
        QCOMPARE(
            service.accounts().account(email).picture, QByteArray::fromHex("89504e470d0a1a0a") + "picture");
        QCOMPARE(service.accounts().account(email).pictureType, QByteArray("image/png"));
        QTRY_COMPARE_WITH_TIMEOUT(ids.count(), 2, 3000);
        QCOMPARE(user->id(), service.accounts().account(email).id);

        user->updateName(QStringLiteral("Ada L."));
        QTRY_COMPARE(count("PATCH", "/me/"), 1);
        QCOMPARE(service.http().requests("PATCH", "/me/").first().json(), (QJsonObject{{"name", "Ada L."}}));
        QCOMPARE(service.accounts().account(email).name, QStringLiteral("Ada L."));
        // The profile is fetched again at once: the service's name shows
        // without waiting for the next sign-in.
        QTRY_COMPARE(user->name(), QStringLiteral("Ada L."));
        // The name changed once and was announced once. The company update further down fetches
        // the profile too, but leaves this count at 1 because the name is the same.
        QCOMPARE(names.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(ids.count(), 4, 3000);

        user->updateCompany(QStringLiteral("Engines"));
        QTRY_COMPARE(service.accounts().account(email).company, QStringLiteral("Engines"));
        QTRY_COMPARE(user->company(), QStringLiteral("Engines"));
        QCOMPARE(names.count(), 1);

        // A missing file sends nothing.
        user->upload(folder.filePath(QStringLiteral("missing.png")));
        // Gives a request the time to arrive; the count stays at the one real upload.
        QTest::qWait(200);
        QCOMPARE(count("POST", "/me/picture"), 1);
    }

    // Edits made while an update is on its way wait for its reply; the later
    // value of a field replaces the earlier, so the service ends with the last.
    void profileUpdatesGoOneAtATimeAndTheLastWins()
    {
        UserManager manager;
        signIn(manager);
        User* user = manager.user();
        // Holds back each reply for 300 ms, so that the edits below are all made while the first
        // update is still under way.
        service.http().setDelay("PATCH", QStringLiteral("/me/"), 300);

        // "A" is sent at once. "AB" and the company then wait, and "ABC" takes the place of "AB",
        // so four calls make two requests: the name "A", then the name "ABC" together with the
        // company.
        user->updateName(QStringLiteral("A"));
        user->updateName(QStringLiteral("AB"));
        user->updateCompany(QStringLiteral("Engines"));
        user->updateName(QStringLiteral("ABC"));
        QTRY_COMPARE(count("PATCH", "/me/"), 1);
        ReplyCounter replies;
        QVERIFY(replies.waitFor(1));
        // When the first reply is in, the second update has not yet reached the service, which
        // shows that it was not sent alongside the first.
        QCOMPARE(count("PATCH", "/me/"), 1);
        QTRY_COMPARE(count("PATCH", "/me/"), 2);
        QVERIFY(replies.waitFor(2));
        QVERIFY(ReplyCounter::waitForIdle());
        const QList<FakeRequest> sent = service.http().requests("PATCH", "/me/");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).json(), (QJsonObject{{"name", "A"}}));
        QCOMPARE(sent.at(1).json(), (QJsonObject{{"name", "ABC"}, {"company", "Engines"}}));
        QCOMPARE(service.accounts().account(email).name, QStringLiteral("ABC"));

        // A failed update still lets the next one go.
        service.http().setResponse("PATCH", QStringLiteral("/me/"), FakeResponse::error(500));
        user->updateName(QStringLiteral("X"));
        user->updateName(QStringLiteral("Y"));
        // Two more on top of the two above: "X" is refused with 500, and "Y", which was waiting
        // behind it, is sent all the same.
        QTRY_COMPARE(count("PATCH", "/me/"), 4);
        QCOMPARE(service.http().requests("PATCH", "/me/").last().json(), (QJsonObject{{"name", "Y"}}));
    }

    void failedProfileChangesAreAnnounced_data()
    {
        QTest::addColumn<int>("status"); // -1: no answer within the time-out
        QTest::addColumn<QString>("message");
        QTest::newRow("500")
            << 500 << "Your profile change could not be saved: the service answered with status 500.";
        QTest::newRow("400")
            << 400 << "Your profile change could not be saved: the service answered with status 400.";
        QTest::newRow("time-out")
            << -1 << "Your profile change could not be saved: the service did not answer in time.";
    }

    // A change the service does not take is announced, and the name stays the
    // one the service has.
    void failedProfileChangesAreAnnounced()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        UserManager manager;
        signIn(manager);
        User* user = manager.user();
        // Taken from the user rather than written out, since the tests before this one rename the
        // shared account.
        const QString before = user->name();
        QSignalSpy failed(user, &User::updateFailed);
        if (status > 0) {
            service.http().setResponse("PATCH", QStringLiteral("/me/"), FakeResponse::error(status));
        } else {
            // The row with -1 needs both: a reply that never comes, and a limit short enough for
            // the test to see it expire.
            service.http().setDelay("PATCH", QStringLiteral("/me/"), -1);
            ServerClient::instance()->setTransferTimeout(500);
        }
        // Puts the time-out back however the test ends, also when a check returns early. The
        // client is shared, so the short limit would otherwise reach the tests that follow.
        const auto restoreTimeout = qScopeGuard(
            [] { ServerClient::instance()->setTransferTimeout(ServerClient::transferTimeoutMs); });

        user->updateName(QStringLiteral("Nobody"));
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), message);
        QVERIFY(Logger::instance()->console().contains(message));
        QCOMPARE(user->name(), before);
        // A successful update fetches the profile again; a failed one must not.
        QCOMPARE(count("GET", "/me"), 1); // the sign-in's only
    }
};

QTEST_GUILESS_MAIN(UserManagerTest)
#include "UserManagerTest.moc"
