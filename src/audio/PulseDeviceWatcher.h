#pragma once

#include <atomic>
#include <cstdint>

struct pa_context;
struct pa_threaded_mainloop;

// Tells whether PulseAudio's sinks, sources or defaults may have changed, so
// that the device probe asks the audio library for the list only then: the
// library builds a new connection for every count it is asked for and keeps a
// little of each. One connection of its own, kept for the watcher's life, is
// subscribed to the server's sink, source and server events.
//
// While it is not connected (no server yet, or the server went away) every
// call says "changed" and the next call tries to connect again.
class PulseDeviceWatcher
{
public:
    PulseDeviceWatcher();
    ~PulseDeviceWatcher();

    PulseDeviceWatcher(const PulseDeviceWatcher&) = delete;
    PulseDeviceWatcher& operator=(const PulseDeviceWatcher&) = delete;

    // True when the devices may differ from the last time this returned true
    // (the first call always does).
    bool takeChange();

    bool isConnected() const;

private:
    bool connect();
    void disconnect();
    static void stateChanged(pa_context* context, void* watcher);
    static void eventArrived(pa_context* context, int facility, uint32_t index, void* watcher);

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> changed{true};
};
