#pragma once

// Strict UTF-8 for text that leaves the program (replies, file names).

#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

// Length of the well-formed sequence at the start of `text`, 0 if ill-formed
// (overlong forms, surrogates and values above U+10FFFF are ill-formed).
inline size_t utf8_sequence_length(std::string_view text)
{
    auto byte = [&](size_t i) { return static_cast<std::uint8_t>(text[i]); };
    auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };

    std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (text.size() < 2)
            return 0;
        std::uint8_t second = byte(1);
        if (lead == 0xE0 && second < 0xA0)
            return 0; // overlong
        if (lead == 0xED && second > 0x9F)
            return 0; // surrogate
        return continuation(1) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (text.size() < 2)
            return 0;
        std::uint8_t second = byte(1);
        if (lead == 0xF0 && second < 0x90)
            return 0; // overlong
        if (lead == 0xF4 && second > 0x8F)
            return 0; // above U+10FFFF
        return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

inline bool is_valid_utf8(std::string_view text)
{
    while (!text.empty()) {
        size_t length = utf8_sequence_length(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

// Replaces every byte that starts no well-formed sequence with U+FFFD.
inline std::string to_valid_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        size_t length = utf8_sequence_length(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

}
