/*
 * Checks that one instance per key becomes the primary, that others can send it a message over its
 * local socket, and that the socket is closed to other users. The early tests use guards with a
 * key of their own inside this process, and a raw socket stands in for the sender where the wire
 * format matters. The last two start the real client, whose key comes from its executable's path,
 * so no other client from that path may be running meanwhile.
 */
#include "platform/InstanceGuard.h"

#include <QLocalSocket>
#include <QProcess>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>
#include <sys/stat.h>

namespace {
const QString clientExecutable = QStringLiteral(TARVANE_EXECUTABLE);

void startClient(QProcess& process)
{
    process.start(clientExecutable, QStringList());
}
} // namespace

class InstanceGuardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstIsPrimaryOthersAreNot()
    {
        const QString key = QStringLiteral("guard-test-a");
        InstanceGuard first(key);
        QVERIFY(!first.isRunning());
        InstanceGuard second(key);
        // This holds while first is alive and has the key; a guard with another key is not
        // affected.
        QVERIFY(second.isRunning());
        InstanceGuard unrelated(QStringLiteral("guard-test-b"));
        QVERIFY(!unrelated.isRunning());
    }

    void messageIsDeliveredAndAcknowledged()
    {
        InstanceGuard primary(QStringLiteral("guard-test-c"));
        QVERIFY(!primary.isRunning());
        QSignalSpy received(&primary, &InstanceGuard::messageReceived);

        // The sender blocks, so it runs in another process: the client itself
        // plays the second start against a guard of the client's key below; here
        // the primary answers a raw local socket.
        QLocalSocket socket;
        socket.connectToServer(primary.socketPath());
        QVERIFY(socket.waitForConnected(2000));
        const QByteArray payload = QByteArrayLiteral("hello \xc3\xa9");
        QByteArray frame;
        // A message is its length as a big-endian qint32, QDataStream's default order, followed by
        // the bytes. The payload here is 8 bytes long, as the last letter takes two in UTF-8, so
        // 12 bytes are sent.
        QDataStream(&frame, QIODevice::WriteOnly) << qint32(payload.size());
        socket.write(frame + payload);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QString::fromUtf8(payload));
        // The answer may have come in while the line above ran the event loop. Hence
        // bytesAvailable() is asked first: waitForReadyRead() waits for new data only.
        QTRY_VERIFY(socket.bytesAvailable() >= 1 || socket.waitForReadyRead(100));
        QCOMPARE(socket.read(1), QByteArray("\x06"));
    }

    void oversizedMessageIsRefused()
    {
        InstanceGuard primary(QStringLiteral("guard-test-d"));
        QVERIFY(!primary.isRunning());
        QSignalSpy received(&primary, &InstanceGuard::messageReceived);
        QLocalSocket socket;
        socket.connectToServer(primary.socketPath());
        QVERIFY(socket.waitForConnected(2000));
        QByteArray frame;
        // Announces 1073741824 bytes and sends none of them, so the primary has to hang up on the
        // length alone.
        QDataStream(&frame, QIODevice::WriteOnly) << qint32(1 << 30);
        socket.write(frame);
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(received.count(), 0);
    }

    void socketIsForThisUserOnly()
    {
        InstanceGuard primary(QStringLiteral("guard-test-e"));
        QVERIFY(!primary.isRunning());
        struct stat info
        {
        };
        QCOMPARE(stat(QFile::encodeName(primary.socketPath()).constData(), &info), 0);
        // The mask 077 keeps the group's and others' permission bits: mode 0700 gives 0, while
        // 0755 would give 055. The folder around the socket has to pass the same check.
        QCOMPARE(int(info.st_mode & 077), 0);
        QCOMPARE(stat(QFile::encodeName(QFileInfo(primary.socketPath()).path()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 077), 0);
    }

    // A second start of the client hands over to the running instance, exits
    // with 0 and brings the hidden window back to view.
    void secondStartWakesTheHiddenWindow()
    {
        InstanceGuard running(InstanceGuard::keyForExecutable(clientExecutable));
        QVERIFY(!running.isRunning());
        QQuickView view;
        running.setActivationWindow(&view);
        QSignalSpy received(&running, &InstanceGuard::messageReceived);
        QVERIFY(!view.isVisible());

        QProcess second;
        startClient(second);
        QVERIFY(second.waitForStarted());
        // The primary lives in this process and needs its event loop to receive the message, which
        // this macro keeps running. Waiting for the second process to finish has to come after it,
        // since waitForFinished() blocks that loop.
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 60000);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("Wake up"));
        QVERIFY(view.isVisible());
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
    }

    // Two real clients: the second exits 0 and the first keeps running.
    void twoClientsOneWindow()
    {
        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startClient(first);
        QVERIFY(first.waitForStarted());
        InstanceGuard probe(InstanceGuard::keyForExecutable(clientExecutable));
        // The probe only supplies the path. The second client may start only once the socket file
        // exists, or it would be open which of the two came first.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(probe.socketPath()), 60000);

        QProcess second;
        startClient(second);
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        QVERIFY(first.waitForFinished(30000));
    }
};

// QQuickView needs a GUI application object, so the guiless main of the other tests will not do
// here.
QTEST_MAIN(InstanceGuardTest)
#include "InstanceGuardTest.moc"
