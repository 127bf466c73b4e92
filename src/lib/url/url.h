#pragma once

// URLs as the WHATWG URL Standard parses and serialises them, without a base
// URL. Non-special schemes (such as the program's own link scheme) are parsed
// in full; special schemes are parsed too, but a special host that needs IDNA
// processing (non-ASCII, or an "xn--" label) is refused rather than guessed.

#include <base/error_or.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::url {

struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    // Already serialised: a domain, a dotted IPv4 address, "[...]" for IPv6,
    // an opaque host, or empty. No value means the URL has no authority.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    bool has_opaque_path { false };
    std::string opaque_path;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    // The href: the text every consumer of a parsed link sees.
    std::string serialize() const;
};

bool is_special_scheme(std::string_view scheme);

// Fails with a short reason when the standard's parser returns failure.
// Bytes that are not valid UTF-8 are read as U+FFFD first.
base::ErrorOr<Url> parse(std::string_view input);

}
