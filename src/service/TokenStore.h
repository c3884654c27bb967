#pragma once

#include <QObject>
#include <QQueue>
#include <QString>

namespace QKeychain {
class Job;
}

// Protected per-user storage for one access token: the Secret Service through
// qtkeychain, or, when none answers, a file only the user can read (0600 in a
// 0700 folder under the application data location, replaced atomically). Once
// the keyring has refused (none answers, or the user cancelled its prompt), the
// file serves for the rest of the run, so the prompt does not come back at
// every sign-in. Operations run one after another in the order they were asked
// for; each ends with its signal. The token itself is never logged.
class TokenStore : public QObject
{
    Q_OBJECT

public:
    explicit TokenStore(QObject* parent = nullptr);
    // A keyring job still at work is left to end on its own: the keyring answers
    // into it later, so it must outlive the store.
    ~TokenStore() override;

    void read();
    void write(const QString& token);
    void erase();

    // Where the token goes when no Secret Service answers.
    static QString fallbackFilePath();

    // How many operations of this run went to the keyring (each may prompt
    // the user), and whether it has refused one.
    static int keyringRequests();
    static bool keyringRefused();
    // Lets the next operation try the keyring again; for tests.
    static void forgetKeyringRefusal();

Q_SIGNALS:
    void readFinished(const QString& token);
    void writeFinished();
    void eraseFinished();

private:
    enum class Kind { Read, Write, Erase };
    struct Operation
    {
        Kind kind;
        QString token;
    };

    void enqueue(Operation operation);
    void startNext();
    void keychainFinished(QKeychain::Job* job);
    // Ends the operation at the head of the queue with the file alone.
    void finishWithFile();
    void finishInFile(const Operation& operation);
    void warnFallback(const QString& reason);

    static QString readFile();
    static bool writeFile(const QString& token);
    static void removeFile();

    QQueue<Operation> pending;
    QKeychain::Job* runningJob = nullptr;
    bool running = false;
    bool warned = false;
};
