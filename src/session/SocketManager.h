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
    void requestFinished(quint64 request, const QJsonObject& mapping);
    void requestFailed(quint64 request);
    void stopWorker();
    bool bindSockets(const QJsonObject& mapping);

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
};
