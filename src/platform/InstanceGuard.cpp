/*
 * Decides by a lock file which process is the primary, and carries text from the others to it over
 * a local socket. isRunning() comes first: it takes the lock and, when it succeeds, starts
 * listening. A later process then calls sendMessage(), which blocks until the primary answers with
 * one byte or the time is up. The primary reads its connections from the event loop and emits each
 * complete message as messageReceived, which can also raise the activation window.
 */
#include "platform/InstanceGuard.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {
constexpr qint32 maxMessageBytes = 64 * 1024;
constexpr char acknowledgement = '\x06';
constexpr int headerBytes = 4;

QString privateFolder()
{
    // Qt makes sure the runtime location exists, belongs to the user and has mode 0700.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}
} // namespace

InstanceGuard::InstanceGuard(const QString& key, QObject* parent)
    : QObject(parent)
    , key(key)
    , folder(privateFolder())
{
    server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server.nextPendingConnection())
            readConnection(socket);
    });
}

InstanceGuard::~InstanceGuard()
{
    server.close();
}

QString InstanceGuard::keyForExecutable(const QString& executablePath)
{
    // The canonical path resolves links, so a start through a link gives the same key. It is empty
    // for a file that does not exist; the path is then hashed as given.
    const QString canonical = QFileInfo(executablePath).canonicalFilePath();
    const QByteArray digest = QCryptographicHash::hash(
        (canonical.isEmpty() ? executablePath : canonical).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("tarvane-") + QString::fromLatin1(digest.toHex().left(16));
}

QString InstanceGuard::socketPath() const
{
    return folder + QLatin1Char('/') + key + QStringLiteral(".sock");
}

bool InstanceGuard::isRunning()
{
    if (!decided) {
        decided = true;
        // A stale time of 0 turns off expiry by age, so a primary that runs for days keeps its
        // lock.
        lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + key + QStringLiteral(".lock"));
        // A lock left by a process that no longer exists is taken over.
        lock->setStaleLockTime(0);
        primary = lock->tryLock(0);
        if (primary)
            becomePrimary();
    }
    return !primary;
}

void InstanceGuard::becomePrimary()
{
    // A socket file left by a crashed primary would make listen() fail. Only the holder of the
    // lock gets here, so the file does not belong to a running primary.
    QLocalServer::removeServer(socketPath());
    if (!server.listen(socketPath()))
        qWarning("InstanceGuard - cannot listen on %s: %s", qPrintable(socketPath()),
            qPrintable(server.errorString()));
}

bool InstanceGuard::sendMessage(const QString& text, int timeoutMs)
{
    const QByteArray payload = text.toUtf8();
    if (payload.size() > maxMessageBytes)
        return false;

    // One deadline covers all the waits: of 1000 ms, 300 spent on connecting leave 700 for writing
    // and the answer.
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;

    // The length goes first as four big-endian bytes: "hi" is sent as 00 00 00 02 68 69.
    QByteArray frame;
    QDataStream(&frame, QIODevice::WriteOnly) << qint32(payload.size());
    frame += payload;
    socket.write(frame);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == acknowledgement;
}

void InstanceGuard::readConnection(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->bytesAvailable() < headerBytes)
            return;
        qint32 length = 0;
        // The header is only peeked at, because the text may arrive later; the next readyRead then
        // finds the same length again.
        QDataStream(socket->peek(headerBytes)) >> length;
        if (length < 0 || length > maxMessageBytes) {
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < headerBytes + length)
            return;
        socket->read(headerBytes);
        const QString message = QString::fromUtf8(socket->read(length));
        // The acknowledgement leaves before the signal is emitted, so slow work in a connected
        // slot does not use up the sender's timeout.
        socket->putChar(acknowledgement);
        socket->flush();
        socket->disconnectFromServer();
        Q_EMIT messageReceived(message);
    });
}

void InstanceGuard::setActivationWindow(QWindow* newWindow, bool activateOnMessage)
{
    window = newWindow;
    // Without this, a second call would leave two connections and activate the window twice per
    // message.
    disconnect(activation);
    if (activateOnMessage)
        activation = connect(this, &InstanceGuard::messageReceived, this, &InstanceGuard::activateWindow);
}

void InstanceGuard::activateWindow()
{
    if (!window)
        return;
    window->show();
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->raise();
    window->requestActivate();
}
