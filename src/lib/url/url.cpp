/*
 * Parses absolute URLs with the URL Standard's state machine and serialises them back. parse
 * cleans the input, then walks it one byte at a time, and the current State decides what each byte
 * means. Text gathers in buffer until a delimiter shows whether it is userinfo, host, port or a
 * path segment, and each piece lands in a Url field already escaped. With no base URL, relative
 * references are errors.
 */
#include "src/lib/url/url.h"

#include "src/lib/url/host.h"
#include "src/lib/url/percent_encoding.h"
#include <base/utf8.h>

#include <array>

namespace velmora::url {

namespace {

using base::Error;

// at() answers this for any position outside the input, so states see the end as one more byte.
constexpr int end_of_input = -1;

struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};

constexpr std::array<SpecialScheme, 6> special_schemes { {
    { "ftp", 21 },
    { "file", std::nullopt },
    { "http", 80 },
    { "https", 443 },
    { "ws", 80 },
    { "wss", 443 },
} };

// Answers nullopt both for non-special schemes and for file, so Port never drops their ports.
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    for (auto const& special : special_schemes) {
        if (special.name == scheme)
            return special.default_port;
    }
    return std::nullopt;
}

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 0x20 : c); }

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Dot segments are matched after Path escaping, which leaves '%' and '.' alone, so "%2e" and "%2E"
// still count as dots.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s)
{
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") || equals_ignoring_case(s, "%2e%2e");
}

// A drive letter may be written with '|'; the form stored in paths uses ':'.
bool is_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':'; }

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string prepare_input(std::string_view raw)
{
    // Bytes up to 0x20, that is C0 controls and space, are trimmed from both ends, then tab, LF
    // and CR are removed from the middle too.
    size_t begin = 0, end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20)
        --end;
    std::string out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r')
            out += raw[i];
    }
    return base::to_valid_utf8(out, base::Utf8Repair::MaximalSubpart);
}

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

void shorten_path(Url& url)
{
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty())
        url.path.pop_back();
}

}

bool is_special_scheme(std::string_view scheme)
{
    for (auto const& special : special_schemes) {
        if (special.name == scheme)
            return true;
    }
    return false;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::serialize() const
{
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // Userinfo is written only when either part is non-empty, and the ':' only with a
        // password.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    }
    if (has_opaque_path) {
        out += opaque_path;
    } else {
        // Keeps "//" at the start of a path from reading back as an authority.
        if (!host && path.size() > 1 && path[0].empty())
            out += "/.";
        for (auto const& segment : path)
            out += "/" + segment;
    }
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

base::ErrorOr<Url> parse(std::string_view raw_input)
{
    std::string const input = prepare_input(raw_input);
    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    // at_sign_seen and password_token_seen carry across several '@'-separated chunks of one
    // authority; inside_brackets is used only while reading the host.
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;

    auto at = [&](std::ptrdiff_t p) -> int {
        return p >= 0 && static_cast<size_t>(p) < input.size() ? static_cast<unsigned char>(input[p]) : end_of_input;
    };

    // A state that decrements pointer makes the next iteration hand the same byte to its new
    // state; end_of_input is handled like any byte, so trailing buffers get flushed.
    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        int const c = at(pointer);
        auto remaining_starts_with = [&](char expected) { return at(pointer + 1) == expected; };
        // Recomputed each step because the Scheme state fills url.scheme partway through.
        bool const special = url.is_special();

        switch (state) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer += to_lower(c);
                state = State::Scheme;
            } else {
                return Error::from("invalid URL: no scheme");
            }
            break;

        case State::Scheme:
            if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += to_lower(c);
            } else if (c == ':') {
                url.scheme = std::move(buffer);
                buffer.clear();
                if (url.scheme == "file") {
                    state = State::File;
                } else if (url.is_special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with('/')) {
                    state = State::PathOrAuthority;
                    ++pointer;
                } else {
                    url.has_opaque_path = true;
                    state = State::OpaquePath;
                }
            } else {
                // Without a base URL, anything but a scheme is a relative URL.
                return Error::from("invalid URL: no scheme");
            }
            break;

        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && remaining_starts_with('/'))
                ++pointer;
            else
                --pointer;
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --pointer;
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --pointer;
            }
            break;

        case State::Authority:
            if (c == '@') {
                if (at_sign_seen)
                    buffer = "%40" + buffer;
                at_sign_seen = true;
                for (char code_unit : buffer) {
                    if (code_unit == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    auto& target = password_token_seen ? url.password : url.username;
                    percent_encode_append(target, static_cast<unsigned char>(code_unit), EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && buffer.empty())
                    return Error::from("invalid URL: missing host");
                pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::Host:
            // Colons inside brackets belong to an IPv6 address, so only a colon outside them
            // starts the port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return Error::from("invalid URL: missing host");
                auto host = parse_host(buffer, special ? HostKind::Special : HostKind::Opaque);
                if (host.is_error())
                    return Error::from("invalid URL: " + host.error_text());
                url.host = host.release_value();
                buffer.clear();
                state = State::Port;
            } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                --pointer;
                if (special && buffer.empty())
                    return Error::from("invalid URL: missing host");
                auto host = parse_host(buffer, special ? HostKind::Special : HostKind::Opaque);
                if (host.is_error())
                    return Error::from("invalid URL: " + host.error_text());
                url.host = host.release_value();
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;

        case State::Port:
            if (is_ascii_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!buffer.empty()) {
                    unsigned long port = 0;
                    for (char digit : buffer) {
                        // Checked after each digit, so a long run of digits fails before it can
                        // overflow.
                        port = port * 10 + (digit - '0');
                        if (port > 65535)
                            return Error::from("invalid URL: port out of range");
                    }
                    if (default_port(url.scheme) == port)
                        url.port.reset();
                    else
                        url.port = static_cast<std::uint16_t>(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --pointer;
            } else {
                return Error::from("invalid URL: invalid port");
            }
            break;

        case State::File:
            url.scheme = "file";
            url.host = "";
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else {
                state = State::Path;
                --pointer;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                state = State::Path;
                --pointer;
            }
            break;

        case State::FileHost:
            if (c == end_of_input || c == '/' || c == '\\' || c == '?' || c == '#') {
                --pointer;
                if (is_windows_drive_letter(buffer)) {
                    // The drive letter stays in the buffer and becomes the first segment.
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.host = "";
                    state = State::PathStart;
                } else {
                    auto host = parse_host(buffer, HostKind::Special);
                    if (host.is_error())
                        return Error::from("invalid URL: " + host.error_text());
                    url.host = host.value() == "localhost" ? std::string() : host.release_value();
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::PathStart:
            // Special URLs always enter Path and use up one leading separator; a non-special URL
            // with nothing after the host keeps an empty path.
            if (special) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    --pointer;
            } else if (c == '?') {
                url.query = "";
                state = State::Query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c != end_of_input) {
                state = State::Path;
                if (c != '/')
                    --pointer;
            }
            break;

        case State::Path:
            if (c == end_of_input || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                bool const slash = c == '/' || (special && c == '\\');
                if (is_double_dot_segment(buffer)) {
                    shorten_path(url);
                    if (!slash)
                        url.path.emplace_back();
                } else if (is_single_dot_segment(buffer)) {
                    if (!slash)
                        url.path.emplace_back();
                } else {
                    // Only the first segment of a file path can be a drive letter; its '|' becomes
                    // ':'.
                    if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    url.path.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                }
            } else {
                percent_encode_append(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
            }
            break;

        case State::OpaquePath:
            if (c == '?') {
                url.query = "";
                state = State::Query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c != end_of_input) {
                // Opaque paths escape only controls and non-ASCII bytes, so "mailto:a b" keeps its
                // space.
                percent_encode_append(url.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
            }
            break;

        case State::Query:
            // The query is gathered raw and escaped at once when it ends; special schemes also
            // escape the apostrophe, so "?a'b" becomes "a%27b".
            if (c == '#' || c == end_of_input) {
                *url.query += percent_encode(buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                buffer.clear();
                if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::Fragment:
            if (c != end_of_input)
                percent_encode_append(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
            break;
        }

        // Stops once the position after the last byte has been handled; a state that stepped back
        // at the end gets end_of_input again on the next turn.
        if (pointer >= static_cast<std::ptrdiff_t>(input.size()))
            break;
    }
    return url;
}

}
