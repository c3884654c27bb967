/*
 * Runs a loop on a thread of its own that drains the peer's queued frames, encodes each and sends
 * it in paced chunks, then sends a keep-alive if one is due and sleeps. Pictures and keep-alives
 * leave from this one thread, so they never interleave within a picture.
 */
#include "video/VideoSender.h"

#include "app/Logger.h"
#include "audio/SessionAudioSource.h"
#include "session/Participant.h"
#include "video/IdlePacer.h"
#include "video/VideoDatagram.h"
#include "video/VideoEncoder.h"

#include <QElapsedTimer>
#include <array>

VideoSender::VideoSender(Participant* participant, const SessionAudioSource* session)
    : QThread(participant)
    , participant(participant)
    , session(session)
    , encoder(new VideoEncoder(this))
{
}

VideoSender::~VideoSender()
{
    delete encoder;
}

void VideoSender::run()
{
    QElapsedTimer keepAliveClock;
    keepAliveClock.start();
    std::array<char, VideoDatagram::size> datagram{};
    IdlePacer pacer(pauseMicroseconds, idlePauseMicroseconds, idleAfterMicroseconds);
    while (!isInterruptionRequested()) {
        if (!session->isSessionActive() || !participant->connected())
            return;
        bool sent = false;
        while (participant->hasOutgoingFrames() && !isInterruptionRequested()) {
            sent = true;
            const QVideoFrame frame = participant->takeOutgoingFrame();
            // Asked again for each frame, so a changed capability takes effect with the next one.
            // The one answer picks both the coding and the datagram kind, which must agree because
            // the receiver chooses its decoder by the kind.
            const bool h264 = participant->hasCapability(Participant::decodesH264);
            const QByteArray picture = encoder->encode(frame, h264 ? VideoEncoder::h264 : VideoEncoder::jpeg);
            if (!picture.isEmpty())
                sendPicture(picture, h264 ? VideoChunkHeader::h264 : VideoChunkHeader::jpeg);
        }
        // Looked at after the queue is drained, so a long run of frames puts the keep-alive off.
        if (keepAliveClock.elapsed() > keepAliveIntervalMs) {
            VideoDatagram::writeKeepAlive(datagram.data());
            participant->sendVideo(datagram.data(), VideoDatagram::size);
            keepAliveClock.restart();
        }
        usleep(pacer.next(sent));
    }
}

// The datagrams of one coded picture, each followed by the pause. The kind follows
// the coding the picture was made with.
void VideoSender::sendPicture(const QByteArray& picture, qint32 kind)
{
    const int count = VideoDatagram::chunkCount(picture.size());
    if (count == 0) {
        // A peer drops pictures of more chunks than it keeps: this one is not sent.
        if (!toldTooLarge)
            Logger::instance()->setConsole(
                QStringLiteral("VideoSender - Picture too large to send: %1 bytes").arg(picture.size()));
        // Never reset, so a sender logs only its first oversized picture.
        toldTooLarge = true;
        return;
    }
    std::array<char, VideoDatagram::size> datagram;
    for (int i = 0; i < count; ++i) {
        VideoDatagram::writeChunk(datagram.data(), picture, i, kind);
        participant->sendVideo(datagram.data(), VideoDatagram::size);
        // Spreads a picture out: 10 chunks take at least 7.5 ms.
        usleep(pauseMicroseconds);
    }
}
