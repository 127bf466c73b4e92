/*
 * Turns the host text of a URL into its serialised form. parse_host chooses by shape. Bracketed
 * text goes to the IPv6 parser, which rewrites it in compressed lowercase form. Opaque hosts are
 * only checked for forbidden code points and escaped. Other hosts are percent-decoded, lower-cased
 * as ASCII domains, and re-read as IPv4 when their last label looks numeric.
 */
#include "src/lib/url/host.h"

#include "src/lib/url/percent_encoding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::url {

namespace {

using base::Error;

// Code points no host may contain; opaque hosts use this set alone, and domains add more through
// is_forbidden_domain_code_point.
bool is_forbidden_host_code_point(unsigned char c)
{
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c)
{
    // Domains also refuse C0 controls, '%' and DEL; any '%' seen here is one that percent-decoding
    // left in place.
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Always answers at least one part: "" gives one empty part, and "a..b." gives "a", "", "b", "".
// Callers rely on back() existing and read a trailing empty part as a trailing dot.
std::vector<std::string_view> split_on_dots(std::string_view input)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// Saturates above 2^32 so that huge parts still compare as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    // "0x" or "0X" selects hex and any other leading zero selects octal, so "010" is 8 while a
    // lone "0" stays decimal; a bare "0x" counts as 0.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    if (input.empty())
        return 0;
    // Clamping at 2^33 stops the multiply from overflowing on long inputs while keeping the value
    // above anything parse_ipv4 accepts.
    constexpr std::uint64_t saturated = std::uint64_t(1) << 33;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = hex_value(c);
        if (digit < 0 || digit >= radix || (radix != 16 && !is_ascii_digit(c)))
            return std::nullopt;
        value = value * radix + digit;
        if (value > saturated)
            value = saturated;
    }
    return value;
}

// Looks only at the last label after dropping one trailing dot: "1.2.3.4." and "foo.0x10" qualify,
// "example.com" does not, and "." answers false.
bool ends_in_a_number(std::string_view input)
{
    auto parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    bool all_digits = !last.empty();
    for (char c : last)
        all_digits = all_digits && is_ascii_digit(c);
    if (all_digits)
        return true;
    return parse_ipv4_number(last).has_value();
}

base::ErrorOr<std::string> parse_ipv4(std::string_view input)
{
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return Error::from("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return Error::from("invalid IPv4 address");
        numbers.push_back(*number);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return Error::from("invalid IPv4 address");
    }
    std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return Error::from("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift)
            out += '.';
    }
    return out;
}

base::ErrorOr<std::string> parse_ipv6(std::string_view input)
{
    // compress holds the piece index just after "::", so pieces written after it can later be
    // moved to the end.
    std::array<std::uint16_t, 8> address {};
    int piece_index = 0;
    std::optional<int> compress;
    size_t pointer = 0;
    auto c = [&]() -> int { return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : -1; };
    auto at = [&](size_t p) -> int { return p < input.size() ? static_cast<unsigned char>(input[p]) : -1; };
    auto failure = [] { return Error::from("invalid IPv6 address"); };

    if (c() == ':') {
        if (at(pointer + 1) != ':')
            return failure();
        pointer += 2;
        compress = ++piece_index;
    }
    while (c() != -1) {
        if (piece_index == 8)
            return failure();
        if (c() == ':') {
            if (compress)
                return failure();
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        // At most four hex digits are read; a fifth is left as an unexpected character and fails
        // below.
        while (length < 4 && c() != -1 && hex_value(static_cast<char>(c())) >= 0) {
            value = value * 0x10 + hex_value(static_cast<char>(c()));
            ++pointer;
            ++length;
        }
        // A dot means the digits just read begin a dotted IPv4 tail, so pointer rewinds to reread
        // them in decimal; that tail needs two free pieces.
        if (c() == '.') {
            if (length == 0)
                return failure();
            pointer -= length;
            if (piece_index > 6)
                return failure();
            int numbers_seen = 0;
            while (c() != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return failure();
                }
                if (c() == -1 || !is_ascii_digit(static_cast<char>(c())))
                    return failure();
                while (c() != -1 && is_ascii_digit(static_cast<char>(c()))) {
                    unsigned number = c() - '0';
                    // A number starting with 0 may take no more digits, so "01" fails and "0"
                    // passes.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return failure();
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return failure();
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return failure();
            break;
        }
        // A colon must be followed by more input; "1::" still passes because its second colon goes
        // to the compress branch.
        if (c() == ':') {
            ++pointer;
            if (c() == -1)
                return failure();
        } else if (c() != -1) {
            return failure();
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Example "1::2": the "::" sets compress and piece_index to 2, 2 lands in piece 2, and one
    // swap moves it to piece 7, giving 1:0:0:0:0:0:0:2.
    if (compress) {
        int swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return failure();
    }

    // Serialise, compressing the first longest run of two or more zeros.
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        // best_length starts at 1 and the test is strict, so one zero alone is never compressed
        // and a tie keeps the earlier run.
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        // At index 0 both colons are written here; elsewhere the previous piece already ended with
        // one, and a run reaching the end leaves "1::".
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::string piece;
        unsigned v = address[i];
        do {
            piece.insert(piece.begin(), hex[v & 0xF]);
            v >>= 4;
        } while (v);
        out += piece;
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// Opaque hosts keep '%' and printable text; only C0 controls and bytes outside printable ASCII are
// escaped.
base::ErrorOr<std::string> parse_opaque_host(std::string_view input)
{
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return Error::from("invalid host");
    }
    return percent_encode(input, EncodeSet::C0Control);
}

// ASCII-only domain to ASCII: lower-casing is all that UTS #46 mapping does
// to ASCII. Anything needing real IDNA work is refused.
base::ErrorOr<std::string> domain_to_ascii(std::string_view domain)
{
    std::string out;
    out.reserve(domain.size());
    for (char c : domain) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80)
            return Error::from("unsupported international domain name");
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
    }
    for (auto label : split_on_dots(out)) {
        if (label.starts_with("xn--"))
            return Error::from("unsupported international domain name");
    }
    if (out.empty())
        return Error::from("invalid host");
    for (char c : out) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return Error::from("invalid host");
    }
    return out;
}

}

base::ErrorOr<std::string> parse_host(std::string_view input, HostKind kind)
{
    // Brackets mean IPv6 for either kind; only the text between them is parsed, and the result
    // adds them back.
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2)
            return Error::from("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (kind == HostKind::Opaque)
        return parse_opaque_host(input);
    auto ascii_domain = domain_to_ascii(percent_decode(input));
    if (ascii_domain.is_error())
        return ascii_domain;
    if (ends_in_a_number(ascii_domain.value()))
        return parse_ipv4(ascii_domain.value());
    return ascii_domain;
}

}
