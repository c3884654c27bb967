#pragma once

#include "platform/InstanceGuard.h"

#include <QApplication>

// The application object of a client that runs once per executable and user.
// A later start asks isRunning(), hands its message over with sendMessage()
// and exits; the running instance shows and raises its activation window on
// every message it receives.
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    SingleApplication(int& argc, char** argv);

    bool isRunning() { return guard.isRunning(); }
    bool sendMessage(const QString& message, int timeoutMs) { return guard.sendMessage(message, timeoutMs); }
    void setActivationWindow(QWindow* window, bool activateOnMessage = true)
    {
        guard.setActivationWindow(window, activateOnMessage);
    }
    QWindow* activationWindow() const { return guard.activationWindow(); }

public Q_SLOTS:
    void activateWindow() { guard.activateWindow(); }

Q_SIGNALS:
    void messageReceived(const QString& message);

private:
    InstanceGuard guard;
};
