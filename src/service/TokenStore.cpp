/*
 * Keeps one access token by running queued operations one at a time, against the keyring first and
 * the private file when the keyring does not serve. read, write and erase only append to the
 * queue. startNext starts a keyring job for the head or, after a refusal, schedules the file step;
 * the handler that ends the operation dequeues it, emits its signal and calls startNext again. The
 * refusal flag and the request count are shared by all stores of the process, while the queue and
 * the warning flag belong to one store.
 */
#include "service/TokenStore.h"

#include "app/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <qt5keychain/keychain.h>

namespace {
const QString keychainService = QStringLiteral("Tarvane");
const QString keychainKey = QStringLiteral("userManager/token");
constexpr QFileDevice::Permissions folderPermissions
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions filePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void log(const QString& message)
{
    Logger::instance()->setConsole(QStringLiteral("TokenStore - %1").arg(message));
}

// For the whole run: the keyring's refusal and how often it was asked.
bool refused = false;
int requests = 0;
} // namespace

int TokenStore::keyringRequests()
{
    return requests;
}

bool TokenStore::keyringRefused()
{
    return refused;
}

void TokenStore::forgetKeyringRefusal()
{
    refused = false;
}

TokenStore::TokenStore(QObject* parent)
    : QObject(parent)
{
}

TokenStore::~TokenStore()
{
    if (!runningJob)
        return;
    runningJob->disconnect(this);
    // Without a parent the job is not deleted by QObject's destructor along with the store's other
    // children. Auto-delete was switched off in startNext and must come back on, because
    // keychainFinished will no longer run to delete the job.
    runningJob->setParent(nullptr);
    runningJob->setAutoDelete(true); // deletes itself once the keyring has answered
}

QString TokenStore::fallbackFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/private/token");
}

void TokenStore::read()
{
    enqueue({Kind::Read, QString()});
}

void TokenStore::write(const QString& token)
{
    enqueue({Kind::Write, token});
}

void TokenStore::erase()
{
    enqueue({Kind::Erase, QString()});
}

void TokenStore::enqueue(Operation operation)
{
    pending.enqueue(std::move(operation));
    // While an operation is running the new one just waits; the handler that ends the one ahead
    // calls startNext.
    if (!running)
        startNext();
}

void TokenStore::startNext()
{
    if (pending.isEmpty()) {
        running = false;
        return;
    }
    running = true;
    if (refused) {
        // Queued, as a keyring's answer would be: the signal never comes
        // inside the call that asked.
        QMetaObject::invokeMethod(this, &TokenStore::finishWithFile, Qt::QueuedConnection);
        return;
    }
    // The operation stays at the head while its job runs, and the handler that ends it takes it
    // out. Each start must therefore lead to exactly one dequeue, or signals and operations would
    // no longer match.
    const Operation& operation = pending.head();
    QKeychain::Job* job = nullptr;
    switch (operation.kind) {
    case Kind::Read:
        job = new QKeychain::ReadPasswordJob(keychainService, this);
        break;
    case Kind::Write: {
        auto* write = new QKeychain::WritePasswordJob(keychainService, this);
        write->setTextData(operation.token);
        job = write;
        break;
    }
    case Kind::Erase:
        job = new QKeychain::DeletePasswordJob(keychainService, this);
        break;
    }
    job->setKey(keychainKey);
    // keychainFinished reads the error and the text from the job and then leaves its deletion to
    // deleteLater, so the job must not delete itself as well.
    job->setAutoDelete(false);
    connect(job, &QKeychain::Job::finished, this, &TokenStore::keychainFinished);
    runningJob = job;
    ++requests;
    job->start();
}

void TokenStore::finishWithFile()
{
    // Taken out by value before the signal goes out. A slot that asks for another operation only
    // appends it, since running is still true, and it starts after this one has ended.
    const Operation operation = pending.dequeue();
    // A slot connected to the signal may delete this store. The guarded pointer is null then, and
    // startNext is not called on a destroyed object.
    const QPointer<TokenStore> alive(this);
    finishInFile(operation);
    if (alive)
        startNext();
}

// The private file's part of an operation, when no keyring holds the token.
void TokenStore::finishInFile(const Operation& operation)
{
    switch (operation.kind) {
    case Kind::Read:
        Q_EMIT readFinished(readFile());
        break;
    case Kind::Write:
        // writeFinished tells that the operation has ended, not that the token was stored; a
        // failure shows only in the log.
        if (!writeFile(operation.token))
            log(QStringLiteral("Couldn't store the access token in %1").arg(fallbackFilePath()));
        Q_EMIT writeFinished();
        break;
    case Kind::Erase:
        removeFile();
        Q_EMIT eraseFinished();
        break;
    }
}

void TokenStore::keychainFinished(QKeychain::Job* job)
{
    job->deleteLater();
    runningJob = nullptr;
    const Operation operation = pending.dequeue();
    const QKeychain::Error error = job->error();
    // A missing entry counts as an answer: it does not set refused, so later operations still ask
    // the keyring, but this one goes on to the file, where a read may find a token stored earlier.
    const bool keychainAnswered = error == QKeychain::NoError || error == QKeychain::EntryNotFound;
    if (!keychainAnswered) {
        warnFallback(job->errorString());
        refused = true;
    }

    const QPointer<TokenStore> alive(this);
    if (error == QKeychain::NoError && operation.kind == Kind::Read) {
        // The cast holds because startNext creates a ReadPasswordJob for a Read, and that
        // operation stayed at the head until now.
        Q_EMIT readFinished(static_cast<QKeychain::ReadPasswordJob*>(job)->textData());
    } else if (error == QKeychain::NoError && operation.kind == Kind::Write) {
        removeFile(); // no copy outside the keyring
        Q_EMIT writeFinished();
    } else {
        // Not in the keyring, or written while no Secret Service answered;
        // an erase removes the file copy either way.
        finishInFile(operation);
    }
    if (alive)
        startNext();
}

void TokenStore::warnFallback(const QString& reason)
{
    if (warned)
        return;
    warned = true;
    log(QStringLiteral("No Secret Service answered (%1); keeping the access token in a private file for "
                       "the rest of the run")
            .arg(reason));
}

QString TokenStore::readFile()
{
    QFile file(fallbackFilePath());
    // A file that is missing or can't be opened reads as an empty token.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool TokenStore::writeFile(const QString& token)
{
    const QString path = fallbackFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds for a folder that exists, so the folder's permissions are set again on
    // every write.
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, folderPermissions))
        return false;

    // QSaveFile writes to a temporary file and renames it on commit. The permissions are narrowed
    // before the token goes in, and a failed write needs no test of its own because commit then
    // returns false.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(filePermissions))
        return false;
    file.write(token.toUtf8());
    return file.commit();
}

void TokenStore::removeFile()
{
    QFile::remove(fallbackFilePath());
}
