/*
 * Turns the port mapping found by a worker thread into three bound UDP sockets. request() opens
 * fresh sockets and starts a numbered discovery; the worker's answer comes back as a queued call,
 * which binds the sockets, starts one more discovery or reports binded(false). An answer counts
 * only while a request is running and its number is still currentRequest. Stopping the worker
 * waits for its thread, whose finished handler clears workerThread and worker before the wait
 * returns.
 */
#include "session/SocketManager.h"

#include "app/Controller.h"
#include "app/Logger.h"
#include "app/SettingsManager.h"
#include "session/DatagramSocket.h"

#include <QHostAddress>
#include <QThread>
#include <QUdpSocket>

namespace {

void log(const QString& message)
{
    Logger::instance()->setConsole(QStringLiteral("SocketManager - ") + message);
}

// A port of the mapping: an integral JSON number in 1 to 65535, else 0.
int portOf(const QJsonObject& mapping, const char* key)
{
    // The cast drops a fraction, so 50000.5 differs from 50000 and gives 0, as do 0, 70000 and the
    // string "50000".
    const QJsonValue value = mapping.value(QLatin1String(key));
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number != static_cast<int>(number) || number < 1 || number > 65535)
        return 0;
    return static_cast<int>(number);
}

} // namespace

SocketManager::SocketManager(QObject* parent)
    : QObject(parent)
{
    if (Controller* controller = Controller::instance())
        settings = controller->settingsManager();
    if (!settings)
        settings = new SettingsManager(this);
}

SocketManager::~SocketManager()
{
    // The worker goes first: its thread's finished handler writes to members of this object, which
    // must still exist then.
    stopWorker();
    closeSockets();
}

void SocketManager::setStunServer(const QString& host, int port)
{
    stunHost = host;
    stunPort = port;
}

void SocketManager::setUpnpDiscover(SocketManagerWorker::UpnpDiscover function)
{
    discover = std::move(function);
}

void SocketManager::request()
{
    Q_EMIT requestStarted();
    if (workerThread)
        cancel();
    // Cleared here and not in discoverPorts(), which the second attempt of the same request also
    // runs.
    foundAgain = false;
    discoverPorts();
}

void SocketManager::discoverPorts()
{
    requesting = true;
    closeSockets();
    {
        QMutexLocker locker(&audioMutex);
        audio = std::make_unique<DatagramSocket>();
    }
    {
        QMutexLocker locker(&videoMutex);
        video = std::make_unique<DatagramSocket>();
    }
    control = new QUdpSocket(this);

    // A second attempt takes a new number too: if the first discovery was 7, the next is 8 and
    // anything still queued from 7 is dropped.
    const quint64 request = ++currentRequest;
    workerThread = new QThread(this);
    // Has no parent, because Qt does not move an object with a parent to another thread. The
    // setters below are plain calls, possible only because the thread has not started yet.
    worker = new SocketManagerWorker;
    worker->moveToThread(workerThread);
    manualPorts = !settings->portForwardAuto();
    worker->setManualPortForwarding(manualPorts);
    worker->setStunServer(stunHost, stunPort);
    worker->setUpnpDiscover(discover);
    if (manualPorts)
        worker->setPorts(
            settings->portForwardAudio(), settings->portForwardVideo(), settings->portForwardControl());

    connect(workerThread, &QThread::started, worker, &SocketManagerWorker::start);
    // Runs in the finishing thread while the GUI thread waits for it.
    QThread* thread = workerThread;
    SocketManagerWorker* finishing = worker;
    // The worker's deferred deletion still runs as its thread ends. The thread object belongs to
    // the creating thread and is deleted later from that event loop, so stopWorker() can still
    // wait on it.
    connect(
        workerThread, &QThread::finished, thread,
        [this, thread, finishing] {
            finishing->deleteLater();
            thread->deleteLater();
            if (workerThread == thread) {
                workerThread = nullptr;
                worker = nullptr;
            }
        },
        Qt::DirectConnection);
    // Queued, so that it runs in the manager's thread: in the worker's thread, stopWorker() would
    // wait for the very thread it is on.
    connect(
        worker, &SocketManagerWorker::ready, this,
        [this, request](const QJsonObject& mapping) { requestFinished(request, mapping); },
        Qt::QueuedConnection);
    connect(
        worker, &SocketManagerWorker::failed, this, [this, request] { requestFailed(request); },
        Qt::QueuedConnection);
    workerThread->start(QThread::InheritPriority);
}

void SocketManager::requestFinished(quint64 request, const QJsonObject& mapping)
{
    if (request != currentRequest || !requesting)
        return;
    // Another socket may have taken a port since the worker let it go; finding the
    // ports once more gives others. The ports the user forwarded are the same at
    // every attempt: for them, trying again cannot help.
    const BindResult result = bindSockets(mapping, !manualPorts && !foundAgain);
    if (result == BindResult::portTaken) {
        foundAgain = true;
        // The request stays open: no binded signal, and requesting remains true. The old worker
        // has to stop first because discoverPorts() overwrites workerThread.
        stopWorker();
        discoverPorts();
        return;
    }
    requesting = false;
    if (result == BindResult::failed) {
        Q_EMIT binded(false);
        stopWorker();
        return;
    }
    // Filled in before binded(true), so that its receivers can read them. A failed request returns
    // above and leaves the earlier values in place.
    local = mapping.value(QStringLiteral("localAddress")).toString();
    publicAddr = mapping.value(QStringLiteral("publicAddress")).toString();
    localAudio = portOf(mapping, "localAudioPort");
    localVideo = portOf(mapping, "localVideoPort");
    localControl = portOf(mapping, "localControlPort");
    publicAudio = portOf(mapping, "publicAudioPort");
    publicVideo = portOf(mapping, "publicVideoPort");
    publicControl = portOf(mapping, "publicControlPort");
    Q_EMIT binded(true);
    stopWorker();
}

// Binds all three sockets or none: each failure closes the whole set. The six ports are checked
// before the first bind.
SocketManager::BindResult SocketManager::bindSockets(const QJsonObject& mapping, bool mayFindAgain)
{
    const QHostAddress address(mapping.value(QStringLiteral("localAddress")).toString());
    for (const char* key : {"localAudioPort", "localVideoPort", "localControlPort", "publicAudioPort",
             "publicVideoPort", "publicControlPort"}) {
        if (portOf(mapping, key) == 0) {
            log(QStringLiteral("Invalid %1 in the mapping: %2")
                    .arg(QLatin1String(key), mapping.value(QLatin1String(key)).toVariant().toString()));
            closeSockets();
            return BindResult::failed;
        }
    }
    const quint16 audioPort = static_cast<quint16>(portOf(mapping, "localAudioPort"));
    const quint16 videoPort = static_cast<quint16>(portOf(mapping, "localVideoPort"));
    const quint16 controlPort = static_cast<quint16>(portOf(mapping, "localControlPort"));
    // closeSockets() locks both socket mutexes and QMutex is not recursive, so this must not be
    // called with one of them held.
    auto failed = [&](const char* which, quint16 port, const QString& reason, bool inUse) {
        closeSockets();
        if (inUse && mayFindAgain) {
            log(QStringLiteral(
                "The %1 port %2:%3 was taken before it could be bound: finding the ports again")
                    .arg(QLatin1String(which), address.toString())
                    .arg(port));
            return BindResult::portTaken;
        }
        log(QStringLiteral("Could not bind the %1 socket to %2:%3: %4")
                .arg(QLatin1String(which), address.toString())
                .arg(port)
                .arg(reason));
        return BindResult::failed;
    };

    // Each socket under its own mutex; the mutex is released before a failure closes them all.
    auto bindUnder = [&](QMutex& mutex, const std::unique_ptr<DatagramSocket>& owned, quint16 port,
                         QString& reason, bool& inUse) {
        QMutexLocker locker(&mutex);
        DatagramSocket* socket = owned.get();
        if (socket && socket->bind(address, port))
            return true;
        // Read under the same lock as the bind, before another thread's operation can change the
        // socket's error.
        reason = socket ? socket->errorString() : QStringLiteral("no socket");
        inUse = socket && socket->addressInUse();
        return false;
    };
    QString reason;
    bool inUse = false;
    if (!bindUnder(audioMutex, audio, audioPort, reason, inUse))
        return failed("audio", audioPort, reason, inUse);
    if (!bindUnder(videoMutex, video, videoPort, reason, inUse))
        return failed("video", videoPort, reason, inUse);
    if (!control)
        return failed("control", controlPort, QStringLiteral("no socket"), false);
    if (!control->bind(address, controlPort, QAbstractSocket::DefaultForPlatform))
        return failed("control", controlPort, control->errorString(),
            control->error() == QAbstractSocket::AddressInUseError);
    return BindResult::bound;
}

void SocketManager::requestFailed(quint64 request)
{
    if (request != currentRequest || !requesting)
        return;
    log(QStringLiteral("Request failed"));
    requesting = false;
    Q_EMIT binded(false);
    stopWorker();
}

// Raising the number drops a result that is already queued. No binded signal follows, and the
// sockets stay as they are.
void SocketManager::cancel()
{
    requesting = false;
    ++currentRequest;
    stopWorker();
}

// quit() takes effect only when the worker's current slot returns, so the caller can block here
// for the length of a UPnP search or a name lookup. A second call returns at once, since
// workerThread is then null.
void SocketManager::stopWorker()
{
    if (!workerThread)
        return;
    QThread* thread = workerThread;
    thread->quit();
    thread->wait();
}

void SocketManager::closeSockets()
{
    {
        QMutexLocker locker(&audioMutex);
        audio.reset();
    }
    {
        QMutexLocker locker(&videoMutex);
        video.reset();
    }
    if (control) {
        // close() frees the port at once; deleteLater() alone would hold it until the event loop
        // runs.
        control->close();
        control->deleteLater();
        control = nullptr;
    }
}
