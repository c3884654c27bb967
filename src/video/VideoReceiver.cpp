/*
 * Runs a polling loop on a thread of its own. The inner loop drains the participant's queue into
 * the reassembler, and only a datagram that completes a picture goes on to the decoder and back to
 * the participant. The session's state is looked at between drains, the interruption request
 * before each datagram as well.
 */
#include "video/VideoReceiver.h"

#include "audio/SessionAudioSource.h"
#include "session/Participant.h"
#include "video/IdlePacer.h"
#include "video/VideoChunkHeader.h"
#include "video/VideoDatagram.h"
#include "video/VideoEncoder.h"

#include <QVideoFrame>
#include <array>

VideoReceiver::VideoReceiver(Participant* participant, const SessionAudioSource* session)
    : QThread(participant)
    , participant(participant)
    , session(session)
    , encoder(new VideoEncoder(this))
{
    encoder->setPeer(participant->id());
}

VideoReceiver::~VideoReceiver()
{
    delete encoder;
}

void VideoReceiver::run()
{
    std::array<char, VideoDatagram::size> datagram{};
    IdlePacer pacer(pollMicroseconds, idlePollMicroseconds, idleAfterMicroseconds);
    while (!isInterruptionRequested()) {
        if (!session->isSessionActive())
            return;
        bool received = false;
        while (!isInterruptionRequested() && participant->takeVideoDatagram(datagram.data())) {
            received = true;
            if (!reassembler.add(datagram.data(), VideoDatagram::size))
                continue;
            const int coding = reassembler.pictureKind() == VideoChunkHeader::h264 ? VideoEncoder::h264
                                                                                   : VideoEncoder::jpeg;
            const QImage image = encoder->decode(reassembler.picture(), coding);
            participant->pushReceivedFrame(image.isNull() ? QVideoFrame() : QVideoFrame(image));
            if (!image.isNull()) {
                // A picture that did not decode has still pushed its invalid frame above, but it
                // is neither counted nor signalled.
                decoded.fetch_add(1, std::memory_order_relaxed);
                Q_EMIT pictureReceived(image.width(), image.height(), reassembler.pictureKind());
            }
        }
        // One datagram in this round is enough to count as busy, even if it completed no picture.
        usleep(pacer.next(received));
    }
}
