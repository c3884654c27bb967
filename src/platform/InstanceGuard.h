#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <memory>

// One running instance per key and user. The first process to take the lock
// file becomes the primary and listens on a local socket; later processes send
// it a message and get a one-byte acknowledgement. Both live in the user's
// private runtime folder, and the socket is reachable by this user only.
class InstanceGuard : public QObject
{
    Q_OBJECT

public:
    explicit InstanceGuard(const QString& key, QObject* parent = nullptr);
    ~InstanceGuard() override;

    // The key of an executable: the same path gives the same key.
    static QString keyForExecutable(const QString& executablePath);

    // True when another process holds the key. The first call decides; a
    // process that is not running another instance becomes the primary.
    bool isRunning();

    // Sends text to the primary and waits up to timeoutMs for its acknowledgement.
    bool sendMessage(const QString& text, int timeoutMs);

    QString socketPath() const;

    // The window that every received message shows and raises.
    void setActivationWindow(QWindow* window, bool activateOnMessage = true);
    QWindow* activationWindow() const { return window; }

public Q_SLOTS:
    void activateWindow();

Q_SIGNALS:
    void messageReceived(const QString& message);

private:
    void becomePrimary();
    void readConnection(class QLocalSocket* socket);

    QString key;
    QString folder;
    std::unique_ptr<QLockFile> lock;
    QLocalServer server;
    QPointer<QWindow> window;
    QMetaObject::Connection activation;
    bool decided = false;
    bool primary = false;
};
