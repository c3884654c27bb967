/*
 * Runs a PulseAudio context on a threaded main loop whose callbacks do no more than set atomic
 * flags and wake a waiting connect. The caller's thread polls those flags through takeChange,
 * which is also where a lost connection is torn down and built anew.
 */
#include "audio/PulseDeviceWatcher.h"

#include <pulse/context.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

PulseDeviceWatcher::PulseDeviceWatcher()
{
    connect();
}

PulseDeviceWatcher::~PulseDeviceWatcher()
{
    disconnect();
}

bool PulseDeviceWatcher::isConnected() const
{
    return ready.load() && !failed.load();
}

bool PulseDeviceWatcher::takeChange()
{
    if (!isConnected()) {
        // Both calls run on the caller's thread, so this poll blocks until the new attempt is
        // ready or has failed. Events up to the reset below may be dropped, since the true
        // returned here already reports them.
        disconnect();
        connect();
        changed.store(false);
        return true;
    }
    // Reads and clears in one step, so an event landing in between isn't lost; three events since
    // the last poll give one true, then false.
    return changed.exchange(false);
}

// Connects and waits for the connection to be ready or to fail.
bool PulseDeviceWatcher::connect()
{
    loop = pa_threaded_mainloop_new();
    if (!loop)
        return false;
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Tarvane device watcher");
    if (!context) {
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
        return false;
    }
    ready.store(false);
    failed.store(false);
    pa_context_set_state_callback(context, &PulseDeviceWatcher::stateChanged, this);
    pa_context_set_subscribe_callback(
        context,
        [](pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* watcher) {
            eventArrived(c, int(type), index, watcher);
        },
        this);
    // Taken before the loop thread starts, so no state callback can signal before the wait below,
    // which releases the lock while it sleeps.
    pa_threaded_mainloop_lock(loop);
    bool started = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0
        && pa_threaded_mainloop_start(loop) >= 0;
    while (started && !ready.load() && !failed.load())
        pa_threaded_mainloop_wait(loop);
    if (started && ready.load()) {
        pa_operation* subscription = pa_context_subscribe(context,
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD),
            nullptr, nullptr);
        if (subscription)
            pa_operation_unref(subscription);
        else
            started = false;
    }
    pa_threaded_mainloop_unlock(loop);
    if (!started || !ready.load()) {
        // Only after the unlock: stopping the loop joins its thread, which may need the lock to
        // finish.
        disconnect();
        return false;
    }
    return true;
}

void PulseDeviceWatcher::disconnect()
{
    if (loop)
        pa_threaded_mainloop_stop(loop);
    if (context) {
        // Cleared first, because disconnecting changes the context's state and would otherwise
        // call stateChanged during teardown.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    if (loop) {
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }
    ready.store(false);
}

// On the watcher's own loop thread.
void PulseDeviceWatcher::stateChanged(pa_context* context, void* data)
{
    auto* watcher = static_cast<PulseDeviceWatcher*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        watcher->ready.store(true);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        watcher->failed.store(true);
        watcher->changed.store(true);
        break;
    default:
        return;
    }
    pa_threaded_mainloop_signal(watcher->loop, 0);
}

void PulseDeviceWatcher::eventArrived(pa_context*, int, uint32_t, void* data)
{
    static_cast<PulseDeviceWatcher*>(data)->changed.store(true);
}
