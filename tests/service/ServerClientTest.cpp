/*
 * Checks the HTTP calls that ServerClient makes by reading what a fake service on loopback
 * received: method, path, headers and body. Most checks pass a started call to receive, which
 * returns the recorded request without waiting for the reply to end; the failure tests wait for
 * the reply itself. ServerClient is one shared instance, so init resets its token and a changed
 * timeout is put back by the test that changed it. The program also has a second role: started
 * with TARVANE_CALL_THEN_END set, it runs callThenEnd instead of the tests and reports through its
 * exit status whether the network thread ended.
 */
#include "service/ServerClient.h"

#include "support/fakeservice/FakeService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// The threads of this process whose name starts with prefix.
int threadsNamed(const QByteArray& prefix)
{
    // Linux keeps a folder per thread under /proc/self/task, with the thread's name in its comm
    // file. Names there are cut to 15 characters, so a longer prefix would never match;
    // "QNetworkAccess" has 14.
    int count = 0;
    for (const QFileInfo& task :
        QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A thread can end between the listing and this open. The open then fails and the thread
        // is not counted.
        QFile name(task.filePath() + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith(prefix))
            ++count;
    }
    return count;
}

// A program's life with one call: its network thread runs while the
// application is there and has ended once the application is gone (a thread
// left running would deliver events to an application that no longer is).
// Exit status 0 when so, 3 when the thread outlived the application.
int callThenEnd(int argc, char** argv)
{
    {
        // Lives in a block of its own, so that the application is destroyed before the threads are
        // counted again below.
        QCoreApplication app(argc, argv);
        // Whether this call succeeds does not matter: a failed one also ends the wait below.
        qputenv("TARVANE_SERVICE_URL", "http://127.0.0.1:9");
        // The reply is released once it has ended.
        const QPointer<QNetworkReply> reply = ServerClient::instance()->request(
            ServerClient::Get, QStringLiteral("/version"), QJsonObject(), false);
        // The pointer turns null when the reply is deleted, which may happen before isFinished is
        // seen, so both count as the end. Status 2 means that neither came within 30 seconds.
        if (!QTest::qWaitFor([&reply] { return !reply || reply->isFinished(); }, 30000))
            return 2;
        if (threadsNamed("QNetworkAccess") == 0)
            return 4; // no network thread to end: the check would prove nothing
    }
    // The access manager asks its thread to end as it goes; on a busy machine
    // the thread may take a moment more to be gone.
    for (int waited = 0; waited < 20000 && threadsNamed("QNetworkAccess") > 0; waited += 10)
        QThread::msleep(10);
    // Counted once more, because the loop ends either when the thread is gone or when its 20
    // seconds are used up.
    return threadsNamed("QNetworkAccess") == 0 ? 0 : 3;
}

} // namespace

// Every call goes to the fake service on loopback; what it received is checked.
class ServerClientTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;

    // Starts a call and waits until the fake has received it.
    FakeRequest receive(QNetworkReply* reply)
    {
        // Created after the call was started but before control goes back to the event loop. The
        // request is therefore normally still to come, and the isEmpty check below covers one that
        // has already arrived.
        QSignalSpy received(&service.http(), &FakeHttpServer::requestReceived);
        // No reply means that the client refused the call. The empty request returned here, as
        // after a time-out, then fails the caller's comparisons.
        if (!reply)
            return {};
        if (received.isEmpty() && !received.wait(5000))
            return {};
        return received.first().first().value<FakeRequest>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy can store the argument of requestReceived only if its type is registered, and
        // receive reads the request from there.
        qRegisterMetaType<FakeRequest>();
        QVERIFY(service.listen());
        qputenv("TARVANE_SERVICE_URL", service.url().toUtf8());
        // The route sends back a default response, not the request. The tests look at the recorded
        // request, so the answer's content is of no interest.
        service.http().route(
            "GET", QStringLiteral("/echo"), [](const FakeRequest&) { return FakeResponse{}; });
        for (const char* verb : {"POST", "PATCH", "DELETE"})
            service.http().route(
                verb, QStringLiteral("/echo"), [](const FakeRequest&) { return FakeResponse{}; });
    }

    void init()
    {
        service.http().clearRequests();
        // The client is shared by all the tests, so a token set by one would otherwise be sent by
        // the next.
        ServerClient::instance()->setToken(QString());
    }

    void headersPerVerb_data()
    {
        QTest::addColumn<int>("verb");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("authenticate");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("authorization"); // "-" for no header
        QTest::addColumn<QByteArray>("body");

        const QByteArray json = "application/json";
        // Every row passes the same JSON object to the call. For GET it must be left out, so
        // neither a body nor a Content-Type is expected.
        QTest::newRow("get") << int(ServerClient::Get) << QByteArray("GET") << true << "abc" << QByteArray()
                             << QByteArray("Bearer abc") << QByteArray();
        QTest::newRow("post") << int(ServerClient::Post) << QByteArray("POST") << true << "abc" << json
                              << QByteArray("Bearer abc") << QByteArray("{\"k\":1}");
        QTest::newRow("patch") << int(ServerClient::Patch) << QByteArray("PATCH") << true << "abc" << json
                               << QByteArray("Bearer abc") << QByteArray("{\"k\":1}");
        QTest::newRow("delete") << int(ServerClient::Delete) << QByteArray("DELETE") << true << "abc" << json
                                << QByteArray("Bearer abc") << QByteArray("{\"k\":1}");
        // An empty token does not drop the header: it is still sent, with nothing after the
        // scheme.
        QTest::newRow("empty token") << int(ServerClient::Get) << QByteArray("GET") << true << ""
                                     << QByteArray() << QByteArray("Bearer") << QByteArray();
        // A token is set here, yet no Authorization header may appear, because the call asks for
        // none. The JSON body is sent as usual.
        QTest::newRow("no authentication") << int(ServerClient::Post) << QByteArray("POST") << false << "abc"
                                           << json << QByteArray("-") << QByteArray("{\"k\":1}");
    }

    void headersPerVerb()
    {
        QFETCH(int, verb);
        QFETCH(QByteArray, method);
        QFETCH(bool, authenticate);
        QFETCH(QString, token);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, body);

        ServerClient::instance()->setToken(token);
        const FakeRequest request = receive(ServerClient::instance()->request(
            ServerClient::Verb(verb), QStringLiteral("/echo"), QJsonObject{{"k", 1}}, authenticate));
        QCOMPARE(request.method, method);
        QCOMPARE(request.rawPath, QByteArray("/echo"));
        // Presence is checked apart from the value, so that a header sent with an empty value is
        // not taken for a missing one.
        QCOMPARE(request.hasHeader("Content-Type"), !contentType.isEmpty());
        QCOMPARE(request.header("Content-Type"), contentType);
        if (authorization == "-") {
            QVERIFY(!request.hasHeader("Authorization"));
        } else {
            // The fake trims header values: "Bearer " arrives as "Bearer".
            QCOMPARE(request.header("Authorization"), authorization);
        }
        QCOMPARE(request.body, body);
    }

    void deleteWithEmptyBodySendsEmptyObject()
    {
        const FakeRequest request = receive(ServerClient::instance()->request(
            ServerClient::Delete, QStringLiteral("/echo"), QJsonObject(), true));
        QCOMPARE(request.method, QByteArray("DELETE"));
        // A DELETE without values still carries a JSON object, not an empty body.
        QCOMPARE(request.body, QByteArray("{}"));
    }

    void unknownVerbSendsNothing()
    {
        // 7 stands outside the verbs used here. The client answers with a null reply instead of
        // falling back to some other method.
        QVERIFY(!ServerClient::instance()->request(ServerClient::Verb(7), QStringLiteral("/echo"), {}, true));
        // There is no signal for a request that is not sent, so the test waits a moment in which a
        // wrongly sent one could arrive.
        QTest::qWait(100);
        QVERIFY(service.http().requests().isEmpty());
    }

    void pathSegments_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("rawPath");
        QTest::newRow("plain") << "42" << QByteArray("/users/42/picture");
        // The dots may stay as they are: with the slashes encoded as %2F they no longer form a
        // segment of their own and cannot lead out of /users.
        QTest::newRow("slashes and dots")
            << "../../auth/signout" << QByteArray("/users/..%2F..%2Fauth%2Fsignout/picture");
        QTest::newRow("query and fragment") << "1?x=2#y" << QByteArray("/users/1%3Fx%3D2%23y/picture");
        // The %41 is plain text in this id. Its percent sign becomes %25, giving %2541, which
        // decodes back to %41 and not to the letter A.
        QTest::newRow("space and percent") << "a b%41" << QByteArray("/users/a%20b%2541/picture");
    }

    // An outside id stays inside its own path segment.
    void pathSegments()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, rawPath);
        // Filled in by a single arg call. The encoded id can contain sequences such as %20, which
        // a further arg call on the result would take for place markers.
        const QString path = QStringLiteral("/users/%1/picture").arg(ServerClient::pathSegment(id));
        const FakeRequest request
            = receive(ServerClient::instance()->request(ServerClient::Get, path, {}, true));
        QCOMPARE(request.rawPath, rawPath);
        // The other half of the check: the service, after decoding, sees exactly the id that was
        // put in.
        QCOMPARE(request.parameters.value(QStringLiteral("id")), id);
    }

    void uploadSendsOnePicturePart_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("disposition");
        QTest::newRow("plain") << "face.png"
                               << QByteArray("form-data; name=\"picture\"; filename=\"face.png\"");
        // The quote is sent as %22, since a bare one would end the filename value early.
        QTest::newRow("quote") << "a\"b.png"
                               << QByteArray("form-data; name=\"picture\"; filename=\"a%22b.png\"");
        // The line break becomes %0A, so the rest of the name stays inside the filename value
        // instead of starting a header line of its own.
        QTest::newRow("line break") << "a\nX-Evil: 1.png"
                                    << QByteArray(
                                           "form-data; name=\"picture\"; filename=\"a%0AX-Evil: 1.png\"");
    }

    void uploadSendsOnePicturePart()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, disposition);

        // Deleted with its content when the test returns, which is after receive has the whole
        // request, so the file is there while it is being sent.
        QTemporaryDir folder;
        const QString path = folder.filePath(fileName);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Eight leading bytes and 64 bytes of value 1, 72 in all. The last check looks for all of
        // them unchanged in the body.
        const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(64, '\x01');
        file.write(png);
        file.close();

        ServerClient::instance()->setToken(QStringLiteral("abc"));
        service.http().route(
            "POST", QStringLiteral("/upload"), [](const FakeRequest&) { return FakeResponse{}; });
        const FakeRequest request
            = receive(ServerClient::instance()->upload(QStringLiteral("/upload"), path, true));
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer abc"));
        QVERIFY(request.header("Content-Type").startsWith("multipart/form-data; boundary="));

        QByteArray boundary
            = request.header("Content-Type").mid(QByteArray("multipart/form-data; boundary=").size());
        // The boundary parameter may be quoted in the header, but the delimiters in the body use
        // it without quotes.
        if (boundary.startsWith('"'))
            boundary = boundary.mid(1, boundary.size() - 2);
        QVERIFY(request.body.startsWith("--" + boundary + "\r\n"));
        QVERIFY(request.body.endsWith("\r\n--" + boundary + "--\r\n"));
        // Each part begins with a delimiter and one more closes the body, so one part gives 2 and
        // two parts would give 3.
        QCOMPARE(request.body.count("--" + boundary), 2); // exactly one part
        QVERIFY(request.body.contains("Content-Type: image/png\r\n"));
        QVERIFY(request.body.contains("Content-Disposition: " + disposition + "\r\n"));
        // The blank line ends the part's headers and the next delimiter follows the content, so
        // this also shows that nothing was added before or after the bytes.
        QVERIFY(request.body.contains("\r\n\r\n" + png + "\r\n--"));
    }

    void uploadOfMissingFileSendsNothing()
    {
        QTemporaryDir folder;
        QVERIFY(!ServerClient::instance()->upload(
            QStringLiteral("/upload"), folder.filePath("missing.png"), true));
        // A folder does exist, but it cannot be read as a file, so it is refused like the missing
        // one.
        QVERIFY(!ServerClient::instance()->upload(QStringLiteral("/upload"), folder.path(), true));
        QTest::qWait(100);
        QVERIFY(service.http().requests().isEmpty());
    }

    void sentOnceWhenTheServiceHangsUp_data()
    {
        QTest::addColumn<int>("verb");
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("get") << int(ServerClient::Get) << QByteArray("GET");
        QTest::newRow("post") << int(ServerClient::Post) << QByteArray("POST");
        QTest::newRow("patch") << int(ServerClient::Patch) << QByteArray("PATCH");
        QTest::newRow("delete") << int(ServerClient::Delete) << QByteArray("DELETE");
    }

    // The service closes the connection before any answer: the call fails and
    // is not sent again (a second invitation, sign-in or sign-out).
    void sentOnceWhenTheServiceHangsUp()
    {
        QFETCH(int, verb);
        QFETCH(QByteArray, method);
        service.http().route(
            method, QStringLiteral("/hangup"), [](const FakeRequest&) { return FakeResponse::hangingUp(); });
        // Once on a fresh connection, once on one kept alive by an earlier call.
        for (int round = 0; round < 2; ++round) {
            // The GET must have finished before the next call, so that its connection is free for
            // reuse. HTTP clients commonly retry when a reused connection closes, which makes this
            // the round more likely to send twice.
            if (round == 1) {
                QNetworkReply* earlier = ServerClient::instance()->request(
                    ServerClient::Get, QStringLiteral("/echo"), QJsonObject(), true);
                QSignalSpy answered(earlier, &QNetworkReply::finished);
                QVERIFY(answered.wait(10000));
            }
            QNetworkReply* reply = ServerClient::instance()->request(
                ServerClient::Verb(verb), QStringLiteral("/hangup"), QJsonObject{{"k", 1}}, true);
            QVERIFY(reply);
            QSignalSpy finished(reply, &QNetworkReply::finished);
            QVERIFY(finished.wait(10000));
            QVERIFY(reply->error() != QNetworkReply::NoError);
            // The status is 0 because no HTTP answer arrived at all. An error status from the
            // service would be a number such as 500.
            QCOMPARE(ServerClient::httpStatus(reply), 0);
            // The log keeps both rounds: 1 request after the first, 2 after the second. A repeated
            // send would make it one more.
            QCOMPARE(service.http().requests(method, "/hangup").size(), round + 1);
        }
    }

    // A call the service accepts and never answers ends with an error.
    void unansweredCallTimesOut()
    {
        service.http().route("POST", QStringLiteral("/silent"), [](const FakeRequest&) {
            FakeResponse never;
            // A negative delay makes the fake hold the connection without ever answering.
            never.delayMs = -1;
            return never;
        });
        ServerClient::instance()->setTransferTimeout(500);
        QNetworkReply* reply = ServerClient::instance()->request(
            ServerClient::Post, QStringLiteral("/silent"), QJsonObject(), true);
        // Put back as soon as the call has started, since later tests share the client. The test
        // relies on the running call keeping its 500 ms.
        ServerClient::instance()->setTransferTimeout(ServerClient::transferTimeoutMs);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        // Asks for the time-out in particular, because a refused or broken connection would also
        // end the reply with an error.
        QVERIFY(ServerClient::timedOut(reply));
        QCOMPARE(service.http().requests("POST", "/silent").size(), 1);
    }

    // Replies are released once they have ended, whoever handled them.
    void finishedRepliesAreReleased()
    {
        // Nothing in this test handles or deletes the reply, so the pointer can turn null only
        // through the client's own release.
        QPointer<QNetworkReply> reply
            = ServerClient::instance()->request(ServerClient::Get, QStringLiteral("/echo"), {}, false);
        QTRY_VERIFY(!reply);
    }

    void networkThreadEndsWithTheApplication()
    {
        // Needs a process of its own: the check covers what happens after the application is
        // destroyed, while the one running the tests has to live on.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARVANE_CALL_THEN_END", "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        // Longer than the two waits inside callThenEnd together, 30 and 20 seconds, so a slow
        // child can still report its own exit status.
        QVERIFY(child.waitForFinished(60000));
        // Checked first, because the exit code means nothing after a crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

// Written out instead of using a QtTest main macro, because the child's role has to be chosen
// before the tests start.
int main(int argc, char** argv)
{
    // Decided before an application object exists, since callThenEnd creates and destroys its own
    // and a process may have just one at a time.
    if (qEnvironmentVariableIsSet("TARVANE_CALL_THEN_END"))
        return callThenEnd(argc, argv);
    QCoreApplication app(argc, argv);
    ServerClientTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "ServerClientTest.moc"
