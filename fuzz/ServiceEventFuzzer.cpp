// Feeds arbitrary bytes to the parser of the event channel's incoming frames.
// Any input must give an event name and a payload object, never a crash.

#include "service/ServiceEvent.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const ServiceEvent event = ServiceEvent::parse(text);
    // Touch what a receiver reads.
    volatile int total = event.event.size();
    for (auto it = event.payload.constBegin(); it != event.payload.constEnd(); ++it)
        total = total + it.key().size() + int(it.value().type());
    (void)total;
    return 0;
}
