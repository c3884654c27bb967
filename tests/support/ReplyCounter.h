#pragma once

#include <QSignalSpy>

// Counts the REST replies of the process that have ended. A reply's handler
// runs within the same emission, so once wait() sees a reply end, its handler
// has run: a test can then check what the handler did, or that it did nothing.
class ReplyCounter
{
public:
    ReplyCounter();

    int count() const { return ended.count(); }
    // Waits until count() reaches total; false on time-out.
    bool waitFor(int total, int timeoutMs = 5000);

    // Waits until no reply of the process is running, so that replies of one
    // test cannot be counted by the next; false on time-out.
    static bool waitForIdle(int timeoutMs = 10000);

private:
    QSignalSpy ended;
};
