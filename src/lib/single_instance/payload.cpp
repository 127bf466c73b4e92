/*
 * Builds and parses the hand-off payload and its framing. A payload is the working folder followed
 * by each argument, joined by '|' and ended by a zero byte; a message is a four-byte little-endian
 * tag, a four-byte little-endian length, then the payload. MessageReader buffers bytes across
 * reads, splits off complete messages, and fails for good once a length exceeds max_payload_bytes.
 */
#include "src/lib/single_instance/payload.h"

#include <base/utf8.h>

#include <cerrno>
#include <unistd.h>

namespace velmora::single_instance {

// '|' is not escaped, so one inside an argument splits it on decoding; "/w" with {"/p", "x"} gives
// "/w|/p|x" plus the zero byte.
std::string build_payload(std::string_view working_folder, std::span<std::string const> arguments)
{
    std::string payload { working_folder };
    payload += '|';
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i)
            payload += '|';
        payload += arguments[i];
    }
    payload += '\0';
    return payload;
}

std::string current_working_folder()
{
    std::string buffer(256, '\0');
    while (true) {
        if (getcwd(buffer.data(), buffer.size())) {
            buffer.resize(buffer.find('\0'));
            return base::is_valid_utf8(buffer) ? buffer : std::string();
        }
        // Doubles from 256 bytes while getcwd reports ERANGE, giving up past 1 MiB; a folder that
        // is not valid UTF-8 also yields an empty string.
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

HandOff decode_payload(std::string_view payload)
{
    payload = payload.substr(0, payload.find('\0'));
    std::string const text = base::to_valid_utf8(payload, base::Utf8Repair::MaximalSubpart);
    HandOff hand_off;
    size_t start = 0;
    bool first = true;
    // The first piece is always the folder, even when empty; each '|' adds one argument, so an
    // empty payload gives no arguments.
    while (true) {
        size_t bar = text.find('|', start);
        std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (first)
            hand_off.working_folder = std::move(piece);
        else
            hand_off.arguments.push_back(std::move(piece));
        first = false;
        if (bar == std::string::npos)
            return hand_off;
        start = bar + 1;
    }
}

std::string encode_u32(std::uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string encode_message(std::uint32_t tag, std::string_view payload)
{
    return encode_u32(tag) + encode_u32(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

namespace {

std::uint32_t decode_u32(std::string_view bytes)
{
    std::uint32_t value = 0;
    // Reads bytes[3] first so bytes[0] ends up lowest; callers pass at least four bytes.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

}

base::ErrorOr<std::vector<Message>> MessageReader::feed(std::string_view bytes)
{
    if (m_failed)
        return base::Error::from("hand-off stream already failed");
    m_buffer.append(bytes);
    std::vector<Message> messages;
    size_t offset = 0;
    while (m_buffer.size() - offset >= 8) {
        std::string_view header = std::string_view(m_buffer).substr(offset, 8);
        std::uint32_t length = decode_u32(header.substr(4));
        // Checked from the header alone, so a huge claimed length fails before any of it is
        // buffered; m_failed makes every later feed fail too.
        if (length > max_payload_bytes) {
            m_failed = true;
            m_buffer.clear();
            return base::Error::from("hand-off message of " + std::to_string(length) + " bytes is too long");
        }
        // Payload incomplete: keep its bytes for the next feed.
        if (m_buffer.size() - offset - 8 < length)
            break;
        messages.push_back({ decode_u32(header), m_buffer.substr(offset + 8, length) });
        offset += 8 + length;
    }
    m_buffer.erase(0, offset);
    return messages;
}

}
