#pragma once

#include <QString>

// Qt's image readers print what they find wrong in a picture (libjpeg's
// "Corrupt JPEG data: ..." among them) as warnings on standard error, one or
// more a picture. While a Scope lives on a thread, the messages of that thread
// go to the log console instead, as "QImageReader - TEXT (from participant
// PEER)", once with a count per peer and second (LogThrottle), since a peer can
// send broken pictures many times a second. Every other message goes on to the
// handler that was installed before.
class ImageReaderLog
{
public:
    class Scope
    {
    public:
        // Messages of this thread are about the pictures of peer.
        explicit Scope(const QString& peer);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const QString* previous;
    };

    // Installs the message handler; only the first call does anything.
    static void install();
};
