// What a later instance sends over the hand-off socket: framed messages in
// any chunking, then their payloads.
#include "src/lib/single_instance/payload.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace velmora::single_instance;
    std::string_view input(reinterpret_cast<char const*>(data), size);
    MessageReader reader;
    // The first byte chooses the chunk size, so splits are tried too.
    std::size_t chunk = size ? 1 + data[0] % 64 : 1;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        auto messages = reader.feed(input.substr(at, chunk));
        if (messages.is_error())
            break;
        for (auto const& message : messages.value())
            (void)decode_payload(message.payload);
    }
    (void)decode_payload(input);
    return 0;
}
