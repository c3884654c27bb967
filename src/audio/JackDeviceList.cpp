#include "audio/JackDeviceList.h"

#include <algorithm>
#include <jack/jack.h>

namespace {

// A list of port names from the server, freed with the list.
class PortNames
{
public:
    explicit PortNames(const char** names)
        : names(names)
    {
    }
    ~PortNames() { jack_free(names); }

    PortNames(const PortNames&) = delete;
    PortNames& operator=(const PortNames&) = delete;

    const char* operator[](size_t index) const { return names[index]; }
    explicit operator bool() const { return names != nullptr; }

    size_t size() const
    {
        size_t count = 0;
        while (names && names[count])
            ++count;
        return count;
    }

private:
    const char** names;
};

} // namespace

JackDeviceList::JackDeviceList() = default;

JackDeviceList::~JackDeviceList()
{
    disconnect();
}

bool JackDeviceList::connect()
{
    if (client && serverGone.load())
        disconnect();
    if (client)
        return true;
    serverGone.store(false);
    client = jack_client_open("tarvane-devices", JackNoStartServer, nullptr);
    if (!client)
        return false;
    // Called on the library's thread: the client is only closed on ours.
    jack_on_shutdown(client, &JackDeviceList::serverShutDown, this);
    return true;
}

void JackDeviceList::disconnect()
{
    if (client)
        jack_client_close(client);
    client = nullptr;
}

void JackDeviceList::serverShutDown(void* list)
{
    static_cast<JackDeviceList*>(list)->serverGone.store(true);
}

std::vector<std::string> JackDeviceList::deviceNames()
{
    std::vector<std::string> devices;
    if (!connect())
        return devices;
    const PortNames ports(jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0));
    for (size_t i = 0; ports && ports[i]; ++i) {
        const std::string port = ports[i];
        const size_t colon = port.find(':');
        if (colon == std::string::npos)
            continue;
        // A client's ports are listed together: a name differing from the one
        // before starts the next device.
        std::string device = port.substr(0, colon);
        if (devices.empty() || devices.back() != device)
            devices.push_back(std::move(device));
    }
    return devices;
}

unsigned int JackDeviceList::count()
{
    return unsigned(deviceNames().size());
}

// Channels are counted with the same pattern the library matches when it
// opens the stream, so that a device accepts the channels it was described with.
unsigned int JackDeviceList::portCount(const std::string& device, unsigned long flags)
{
    return unsigned(PortNames(jack_get_ports(client, device.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags)).size());
}

RtAudio::DeviceInfo JackDeviceList::info(unsigned int index)
{
    const std::vector<std::string> devices = deviceNames();
    if (index >= devices.size())
        throw RtAudioError("JackDeviceList::info: device ID is invalid!", RtAudioError::INVALID_USE);

    RtAudio::DeviceInfo info;
    // A JACK input port takes what the device plays: an output channel.
    info.outputChannels = portCount(devices[index], JackPortIsInput);
    info.inputChannels = portCount(devices[index], JackPortIsOutput);
    if (info.outputChannels == 0 && info.inputChannels == 0)
        return info; // its ports went since the list was read
    info.name = devices[index];
    info.probed = true;
    info.preferredSampleRate = jack_get_sample_rate(client);
    info.sampleRates = {info.preferredSampleRate};
    if (info.outputChannels > 0 && info.inputChannels > 0)
        info.duplexChannels = std::min(info.outputChannels, info.inputChannels);
    info.nativeFormats = RTAUDIO_FLOAT32;
    // JACK has no default device: the first one stands for it.
    info.isDefaultOutput = index == 0 && info.outputChannels > 0;
    info.isDefaultInput = index == 0 && info.inputChannels > 0;
    return info;
}
