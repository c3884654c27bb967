#pragma once

#include <cstdint>
#include <functional>

// What the recording manager feeds while it records: the signal scope of the
// session page. addSamples runs on the audio callback thread and may neither
// allocate nor wait; clear runs on the GUI thread once a recording stops.
class SignalAnalyser
{
public:
    virtual ~SignalAnalyser() = default;

    // frames of the own input and of the session as played, each stereo int16.
    virtual void addSamples(const int16_t* input, const int16_t* output, int frames) = 0;
    virtual void clear() = 0;

    // GUI thread: what the feeder runs when this analyser is about to go (it
    // stops feeding it and waits for a block that may be doing so). An
    // implementation calls aboutToGo() first in its destructor, while all of
    // it is still there.
    void setGoneHandler(std::function<void()> handler) { goneHandler = std::move(handler); }

protected:
    void aboutToGo()
    {
        const std::function<void()> handler = std::move(goneHandler);
        goneHandler = nullptr;
        if (handler)
            handler();
    }

private:
    std::function<void()> goneHandler;
};
