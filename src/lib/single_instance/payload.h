#pragma once

// What a later instance hands to the running one: its working folder and its
// arguments as one "|"-joined UTF-8 text, framed as tag, byte count, payload.

#include <base/error_or.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::single_instance {

inline constexpr std::uint32_t hand_off_tag = 1542;
inline constexpr std::uint32_t hand_off_answer = 1;
// Far above any argument list the kernel lets a process start with; a longer
// claimed length means a broken or hostile peer.
inline constexpr std::uint32_t max_payload_bytes = 4 * 1024 * 1024;

// The working folder, "|", the arguments joined with "|", and a zero byte.
std::string build_payload(std::string_view working_folder, std::span<std::string const> arguments);

// The process's working folder, or empty when it cannot be read or is not
// valid UTF-8.
std::string current_working_folder();

struct HandOff {
    std::string working_folder;
    std::vector<std::string> arguments;

    friend bool operator==(HandOff const&, HandOff const&) = default;
};

// Reads up to the first zero byte, replaces invalid UTF-8 with U+FFFD and
// splits at every "|": an argument holding "|" arrives as several.
HandOff decode_payload(std::string_view payload);

// Tag and byte count as little-endian u32, then the payload.
std::string encode_message(std::uint32_t tag, std::string_view payload);
std::string encode_u32(std::uint32_t value);

struct Message {
    std::uint32_t tag { 0 };
    std::string payload;
};

// Splits a byte stream into messages, however the bytes are chunked.
class MessageReader {
public:
    // Answers the messages completed by `bytes`; fails (and stays failed) once
    // a message claims more than `max_payload_bytes`.
    base::ErrorOr<std::vector<Message>> feed(std::string_view bytes);

private:
    std::string m_buffer;
    bool m_failed { false };
};

}
