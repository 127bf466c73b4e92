/*
 * Validates and repairs UTF-8 with one decoder, sequence_length. It reports either a well-formed
 * sequence's length or how many bytes form the maximal invalid subpart at that position.
 * is_valid_utf8 stops at the first failure. to_valid_utf8 writes U+FFFD for each failure and skips
 * either one byte or the whole subpart, as Utf8Repair chooses.
 */
#include <base/utf8.h>

#include <cstdint>

namespace base {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 with `consumed` set to the
// length of the maximal subpart to replace.
size_t sequence_length(std::string_view bytes, size_t at, size_t& consumed)
{
    auto byte = [&](size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t lead = byte(at);
    if (lead < 0x80) {
        consumed = 1;
        return 1;
    }
    size_t needed = 0;
    // These bounds apply to the first continuation byte only and then reset to 80..BF. E0 needs A0
    // or more, ED at most 9F, F0 at least 90 and F4 at most 8F.
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0)
            lower = 0xA0;
        if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0)
            lower = 0x90;
        if (lead == 0xF4)
            upper = 0x8F;
    } else {
        // C0, C1, F5..FF and a lone continuation byte never start a sequence.
        consumed = 1;
        return 0;
    }
    size_t i = 1;
    for (; i <= needed; ++i) {
        // A sequence cut off by the end counts the bytes seen so far: E2 82 at the end gives
        // consumed 2.
        if (at + i >= bytes.size()) {
            consumed = i;
            return 0;
        }
        std::uint8_t continuation = byte(at + i);
        if (continuation < lower || continuation > upper) {
            consumed = i;
            return 0;
        }
        lower = 0x80;
        upper = 0xBF;
    }
    consumed = i;
    return i;
}

}

bool is_valid_utf8(std::string_view bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        size_t consumed = 0;
        if (sequence_length(bytes, at, consumed) == 0)
            return false;
        at += consumed;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes, Utf8Repair repair)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        size_t consumed = 0;
        if (sequence_length(bytes, at, consumed) == 0) {
            out += replacement_character;
            if (repair == Utf8Repair::EachByte)
                consumed = 1;
        } else {
            out.append(bytes.substr(at, consumed));
        }
        at += consumed;
    }
    return out;
}

}
