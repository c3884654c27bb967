#pragma once

#include <QThread>

class Participant;
class SessionAudioSource;
class VideoEncoder;

// Sends the local video to one peer: encodes every frame queued for the peer
// (H.264 when the peer decodes it, JPEG otherwise), cuts each picture into
// 1500-byte datagrams with a short pause after each, and sends a keep-alive of
// 1500 zero bytes about once a second whether or not pictures flow. Looks for
// frames after the same short pause while they come, and every 10 ms once none
// came for a tenth of a second (an idle session's sender woke 1333 times a
// second, a third of a two-person session's processor time). Ends when
// interruption is requested, the session stops being active or the peer is no
// longer connected.
class VideoSender : public QThread
{
    Q_OBJECT

public:
    static constexpr int pauseMicroseconds = 750;
    static constexpr int idlePauseMicroseconds = 10000;
    static constexpr int idleAfterMicroseconds = 100000;
    static constexpr int keepAliveIntervalMs = 1000;

    // The participant becomes the thread object's parent.
    VideoSender(Participant* participant, const SessionAudioSource* session);
    ~VideoSender() override;

protected:
    void run() override;

private:
    void sendPicture(const QByteArray& picture, qint32 kind);

    Participant* participant;
    const SessionAudioSource* session;
    VideoEncoder* encoder;
    bool toldTooLarge = false;
};
