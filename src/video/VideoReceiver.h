#pragma once

#include "video/VideoReassembler.h"

#include <QThread>
#include <atomic>

class Participant;
class SessionAudioSource;
class VideoEncoder;

// Receives one peer's video: takes the datagrams that the audio callback queued
// for the peer, joins the chunks of each picture, decodes every completed picture
// (JPEG or H.264 by its datagram kind) and hands it to the participant as a video
// frame (an invalid frame when it did not decode). Polls every 2 ms while
// datagrams come, and every 10 ms once none came for a tenth of a second (the
// peer's keep-alive comes once a second). Ends when interruption is requested
// or the session stops being active; a peer that disconnects does not end it.
class VideoReceiver : public QThread
{
    Q_OBJECT

public:
    static constexpr int pollMicroseconds = 2000;
    static constexpr int idlePollMicroseconds = 10000;
    static constexpr int idleAfterMicroseconds = 100000;

    // The participant becomes the thread object's parent.
    VideoReceiver(Participant* participant, const SessionAudioSource* session);
    ~VideoReceiver() override;

    // The pictures decoded so far.
    int picturesDecoded() const { return decoded.load(std::memory_order_relaxed); }

Q_SIGNALS:
    // A picture of that size was decoded and handed on; kind is its datagram kind
    // (JPEG or H.264). Emitted on the receiver's thread.
    void pictureReceived(int width, int height, int kind);

protected:
    void run() override;

private:
    Participant* participant;
    const SessionAudioSource* session;
    VideoEncoder* encoder;
    VideoReassembler reassembler;
    std::atomic<int> decoded{0};
};
