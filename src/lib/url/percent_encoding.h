/*
 * Decides which bytes each URL component escapes, and converts text to and from the %XX form;
 * in_encode_set answers per byte, the encode helpers apply it, and percent_decode reverses it.
 */
#pragma once

// The URL Standard's percent-encode sets. Input is UTF-8, so encoding byte by
// byte equals encoding each code point's UTF-8 bytes.

#include <string>
#include <string_view>

namespace velmora::url {

enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
};

inline bool in_encode_set(unsigned char c, EncodeSet set)
{
    // Every set holds all bytes below 0x20 and above 0x7E, DEL and UTF-8 bytes included; C0Control
    // is exactly those.
    if (c < 0x20 || c > 0x7E)
        return true;
    auto any_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return any_of(" \"<>`");
    case EncodeSet::Query:
        return any_of(" \"#<>");
    case EncodeSet::SpecialQuery:
        return any_of(" \"#<>'");
    case EncodeSet::Path:
        return any_of(" \"#<>?`{}");
    case EncodeSet::Userinfo:
        return any_of(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

inline void percent_encode_append(std::string& out, unsigned char c, EncodeSet set)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    if (!in_encode_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xF];
}

inline std::string percent_encode(std::string_view input, EncodeSet set)
{
    std::string out;
    out.reserve(input.size());
    for (char c : input)
        percent_encode_append(out, static_cast<unsigned char>(c), set);
    return out;
}

inline int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline std::string percent_decode(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded; "%zz" or a '%' near the end is copied
        // unchanged.
        if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

}
