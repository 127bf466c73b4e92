/*
 * Builds and reads the frames of Discord's local IPC: an 8-byte header of two little-endian u32
 * values, opcode then payload length, followed by the payload. It also builds the compact JSON
 * payloads for the handshake and SET_ACTIVITY, names the fault in a reply payload, and makes UUID
 * v4 nonces from getrandom. encode_frame builds on encode_frame_header, and both payload builders
 * go through dump_compact, so member order and escaping stay the same everywhere.
 */
#include "frame.h"

#include <base/bounded_json.h>
#include <base/os_error.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include <sys/random.h>

namespace velmora::discord {

namespace {

// The low byte comes first, so 0x01020304 is written as 04 03 02 01.
void put_u32_le(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_u32_le(std::uint8_t const* in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

// nlohmann's object is a std::map, so members come out in byte order of their
// names at every level; ensure_ascii off keeps non-ASCII as raw UTF-8.
// Invalid UTF-8 becomes U+FFFD rather than throwing: the texts come from JSON
// the shell already decoded, so this only guards against a caller's mistake.
std::string dump_compact(nlohmann::json const& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An absent value leaves the member out instead of writing null; an empty string is still written.
void set_if(nlohmann::json& object, char const* name, std::optional<std::string> const& value)
{
    if (value)
        object[name] = *value;
}

}

base::ErrorOr<FrameHeaderBytes> encode_frame_header(Opcode opcode, std::size_t payload_length)
{
    // The length field is a u32, so a larger size_t would be silently truncated. 0xffffffff is the
    // largest length accepted.
    if (payload_length > std::numeric_limits<std::uint32_t>::max())
        return base::Error::from("Discord IPC payload is too large");
    FrameHeaderBytes header {};
    // The opcode goes in bytes 0 to 3 and the length in bytes 4 to 7.
    put_u32_le(header.data(), static_cast<std::uint32_t>(opcode));
    put_u32_le(header.data() + 4, static_cast<std::uint32_t>(payload_length));
    return header;
}

FrameHeader decode_frame_header(std::span<std::uint8_t const, frame_header_size> bytes)
{
    return FrameHeader { get_u32_le(bytes.data()), get_u32_le(bytes.data() + 4) };
}

base::ErrorOr<std::string> encode_frame(Opcode opcode, std::string_view payload)
{
    auto header = encode_frame_header(opcode, payload.size());
    if (header.is_error())
        return header.error();
    // The header is copied first and the payload appended, so the frame is 8 + payload.size()
    // bytes.
    std::string frame(reinterpret_cast<char const*>(header.value().data()), header.value().size());
    frame.append(payload);
    return frame;
}

std::string handshake_payload(std::string_view client_id)
{
    nlohmann::json object = nlohmann::json::object();
    object["client_id"] = std::string(client_id);
    // v is written as the integer 1, not a string.
    object["v"] = 1;
    return dump_compact(object);
}

std::string set_activity_payload(Activity const& activity, long pid, std::string_view nonce)
{
    nlohmann::json activity_object = nlohmann::json::object();
    set_if(activity_object, "state", activity.state);
    set_if(activity_object, "details", activity.details);
    if (activity.assets) {
        nlohmann::json assets = nlohmann::json::object();
        set_if(assets, "large_image", activity.assets->large_image);
        set_if(assets, "large_text", activity.assets->large_text);
        set_if(assets, "small_image", activity.assets->small_image);
        set_if(assets, "small_text", activity.assets->small_text);
        activity_object["assets"] = std::move(assets);
    }

    nlohmann::json object = nlohmann::json::object();
    // Each element of the initializer list is a key/value pair, so nlohmann builds an object in
    // which activity sorts before pid.
    object["args"] = { { "activity", std::move(activity_object) }, { "pid", pid } };
    object["cmd"] = "SET_ACTIVITY";
    object["nonce"] = std::string(nonce);
    return dump_compact(object);
}

std::optional<std::string> json_payload_fault(std::string_view payload)
{
    // The parser rejects invalid UTF-8 inside strings, and any non-ASCII byte
    // outside a string is a syntax error, so this checks both.
    switch (base::parse_bounded_json(payload).fault) {
    case base::JsonFault::None:
        return std::nullopt;
    case base::JsonFault::TooDeep:
        return "nests deeper than " + std::to_string(base::max_json_depth) + " levels";
    case base::JsonFault::Malformed:
        break;
    }
    return std::string("is not JSON");
}

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes)
{
    // The top nibble of byte 6 becomes 4 (the version), and the top two bits of byte 8 become 10
    // (the variant). All-0xff bytes give 0x4f and 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

base::ErrorOr<std::string> fresh_nonce()
{
    std::array<std::uint8_t, 16> bytes {};
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked, so the loop runs until all 16 are set. EINTR
    // retries, and any other error is returned as an OS error.
    while (filled < bytes.size()) {
        auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return base::Error::from_os_error(errno);
        }
        filled += static_cast<std::size_t>(got);
    }
    return format_uuid_v4(bytes);
}

}
