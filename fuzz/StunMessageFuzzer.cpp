// Feeds the STUN response parser a valid header (success type, our cookie and
// transaction id) followed by attributes from the fuzzer. The first two input bytes
// become the header's length field, so that it can lie in both directions.
#include "session/StunMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const QByteArray transaction = QByteArray::fromHex("b7e7a701bc34d686fa87dfae");
    QByteArray message = QByteArray::fromHex("01010000") + QByteArray::fromHex("2112a442") + transaction;
    message[2] = static_cast<char>(data[0]);
    message[3] = static_cast<char>(data[1]);
    message.append(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));

    const StunMessage::Response response = StunMessage::parse(message, transaction);
    if (!response.valid || response.type != StunMessage::bindingResponse)
        std::abort();
    if (response.hasMappedAddress && response.address.isNull())
        std::abort();
    // The same bytes cut short anywhere must still parse without harm.
    StunMessage::parse(
        message.left(static_cast<int>(size % static_cast<size_t>(message.size()))), transaction);
    return 0;
}
