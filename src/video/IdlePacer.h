#pragma once

// The pause of a polling thread between its passes: short while there is
// work, so that what arrives is handled at once, and longer once the thread
// has found nothing for a while, so that an idle session does not wake it
// thousands of times a second. Idle time is counted in the pauses taken since
// the last pass that found work, not on a clock, so a busy machine that
// oversleeps does not make the thread slow down sooner.
class IdlePacer
{
public:
    IdlePacer(int busyMicroseconds, int idleMicroseconds, int idleAfterMicroseconds)
        : busy(busyMicroseconds)
        , idle(idleMicroseconds)
        , idleAfter(idleAfterMicroseconds)
    {
    }

    // The pause to take after a pass; worked tells whether it found work.
    int next(bool worked)
    {
        if (worked)
            idleFor = 0;
        if (idleFor >= idleAfter)
            return idle;
        idleFor += busy;
        return busy;
    }

private:
    const int busy;
    const int idle;
    const int idleAfter;
    int idleFor = 0;
};
