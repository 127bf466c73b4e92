// What a Discord socket sends back: frame headers and payloads read in turn,
// as the handshake reply is.
#include "src/lib/discord/frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace velmora::discord;
    std::size_t at = 0;
    while (size - at >= frame_header_size) {
        std::array<std::uint8_t, frame_header_size> header_bytes {};
        std::memcpy(header_bytes.data(), data + at, frame_header_size);
        auto header = decode_frame_header(header_bytes);
        at += frame_header_size;
        std::size_t length = std::min<std::size_t>(header.length, size - at);
        (void)json_payload_fault(std::string_view(reinterpret_cast<char const*>(data + at), length));
        at += length;
    }
    return 0;
}
