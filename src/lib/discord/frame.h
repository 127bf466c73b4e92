#pragma once

// Frames of Discord's local IPC: a little-endian u32 opcode, a little-endian
// u32 payload length in bytes, then compact UTF-8 JSON.

#include <base/error_or.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::discord {

enum class Opcode : std::uint32_t {
    Handshake = 0,
    Frame = 1,
};

inline constexpr std::size_t frame_header_size = 8;

struct FrameHeader {
    std::uint32_t opcode { 0 };
    std::uint32_t length { 0 };
};

using FrameHeaderBytes = std::array<std::uint8_t, frame_header_size>;

// Fails only for a payload that the u32 length field cannot count.
base::ErrorOr<FrameHeaderBytes> encode_frame_header(Opcode, std::size_t payload_length);
FrameHeader decode_frame_header(std::span<std::uint8_t const, frame_header_size>);

// Header and payload in one buffer; the client sends them as two writes.
base::ErrorOr<std::string> encode_frame(Opcode, std::string_view payload);

struct ActivityAssets {
    std::optional<std::string> large_image;
    std::optional<std::string> large_text;
    std::optional<std::string> small_image;
    std::optional<std::string> small_text;
};

// Unset members are left out of the payload, never written as null.
struct Activity {
    std::optional<std::string> state;
    std::optional<std::string> details;
    std::optional<ActivityAssets> assets;
};

std::string handshake_payload(std::string_view client_id);
std::string set_activity_payload(Activity const&, long pid, std::string_view nonce);

// Why the payload is not what a handshake reply must be (UTF-8 JSON nested at
// most `base::max_json_depth` levels), as the end of a sentence; or nothing.
std::optional<std::string> json_payload_fault(std::string_view payload);

// Lower-case version 4 UUID text from 16 random bytes (version and variant
// bits are set here).
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

// A fresh nonce from the kernel's cryptographic generator. Any thread.
base::ErrorOr<std::string> fresh_nonce();

}
