#pragma once

#include <RtAudio.h>
#include <atomic>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;

// The devices of a JACK server, numbered as the audio library numbers them
// when it opens a stream: one device per client name (what comes before the
// colon of a port's name), in the order the server lists its audio ports.
//
// Read through one JACK client of our own, kept open while the server is
// there: a count and a description are then reads of the server's port table.
// The library instead opens and closes a client of its own for every count and
// every description, each of which makes the server rebuild its graph and tell
// every client; with a probe every few seconds that churn made a loaded server
// miss its cycles, and a client's close once hung inside the JACK library.
//
// When the server goes away (or was never there) the list is empty, and the
// next call tries to connect again.
class JackDeviceList
{
public:
    JackDeviceList();
    ~JackDeviceList();

    JackDeviceList(const JackDeviceList&) = delete;
    JackDeviceList& operator=(const JackDeviceList&) = delete;

    unsigned int count();
    // An index past the end throws, as the library does. A device whose ports
    // went between the count and this call comes back with no name.
    RtAudio::DeviceInfo info(unsigned int index);

private:
    bool connect();
    void disconnect();
    std::vector<std::string> deviceNames();
    unsigned int portCount(const std::string& device, unsigned long flags);
    static void serverShutDown(void* list);

    jack_client_t* client = nullptr;
    std::atomic<bool> serverGone{false};
};
