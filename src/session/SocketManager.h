#pragma once

#include "session/SocketManagerWorker.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <memory>

class DatagramSocket;
class QThread;
class QUdpSocket;
class SettingsManager;

// Owns the client's three UDP sockets towards the peers. A binding request runs a
// worker on a thread of its own that learns the public endpoints; the sockets are
// then bound to the reported local address and ports and binded(true) follows.
// Another socket on the machine can take a discovered port between the worker
// closing its own socket and the manager binding it: the request then finds its
// ports once more, without a second requestStarted, and reports binded(false)
// only when those cannot be bound either. Ports forwarded by hand are the same at
// every attempt and are not looked for again.
//
// The audio and video sockets are polled from the audio thread and written from the
// video threads: they carry no event-loop notifier, and every operation on one of
// them, from any thread, holds that socket's mutex for that one operation (the
// pointer too is read under it and not kept). The control socket is a QUdpSocket
// used on the GUI thread only.
class SocketManager : public QObject
{
    Q_OBJECT

public:
    explicit SocketManager(QObject* parent = nullptr);
    ~SocketManager() override;

    // Where the STUN server is; the service names it.
    void setStunServer(const QString& host, int port);
    // How the router is found for UPnP; the default looks on the local network.
    void setUpnpDiscover(SocketManagerWorker::UpnpDiscover discover);

    void request();
    void cancel();
    void closeSockets();
    bool isRequesting() const { return requesting; }

    DatagramSocket* audioSocket() const { return audio.get(); }
    DatagramSocket* videoSocket() const { return video.get(); }
    QUdpSocket* controlSocket() const { return control; }
    QMutex* audioSocketMutex() { return &audioMutex; }
    QMutex* videoSocketMutex() { return &videoMutex; }

    QString localAddress() const { return local; }
    QString publicAddress() const { return publicAddr; }
    int localAudioPort() const { return localAudio; }
    int localVideoPort() const { return localVideo; }
    int localControlPort() const { return localControl; }
    int publicAudioPort() const { return publicAudio; }
    int publicVideoPort() const { return publicVideo; }
    int publicControlPort() const { return publicControl; }

Q_SIGNALS:
    // At the start of every binding request, before the sockets are replaced.
    void requestStarted();
    void binded(bool result);

private:
    enum class BindResult { bound, failed, portTaken };

    // Opens fresh sockets and starts a worker that finds the ports; part of a request.
    void discoverPorts();
    void requestFinished(quint64 request, const QJsonObject& mapping);
    void requestFailed(quint64 request);
    void stopWorker();
    // Logs a failure. portTaken only when mayFindAgain and a port was in use.
    BindResult bindSockets(const QJsonObject& mapping, bool mayFindAgain);

    SettingsManager* settings = nullptr;
    std::unique_ptr<DatagramSocket> audio;
    std::unique_ptr<DatagramSocket> video;
    QUdpSocket* control = nullptr;
    QString publicAddr;
    QString local;
    bool requesting = false;
    int publicAudio = 0;
    int publicVideo = 0;
    int publicControl = 0;
    int localAudio = 0;
    int localVideo = 0;
    int localControl = 0;
    QThread* workerThread = nullptr;
    SocketManagerWorker* worker = nullptr;
    QMutex audioMutex;
    QMutex videoMutex;

    QString stunHost;
    int stunPort = 0;
    SocketManagerWorker::UpnpDiscover discover = &SocketManagerWorker::discoverOnNetwork;
    quint64 currentRequest = 0; // results of older requests are dropped
    bool manualPorts = false; // the running discovery reports the configured ports
    bool foundAgain = false; // the running request already found its ports a second time
};
