#pragma once

// Sends FFmpeg's own messages (the H.264 decoder's complaints about a broken
// stream among them) to the log console instead of standard error, errors only,
// each as "libav - TEXT" and, since a peer's stream can make them come with every
// picture, once with a count per codec context and message (LogThrottle).
class LibavLog
{
public:
    // Takes over FFmpeg's log for the process; only the first call does anything.
    static void install();
};
