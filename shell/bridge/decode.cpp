/*
 * Reads what the page sends over the bridge, from raw text into checked pieces. Argument text
 * first has lone-surrogate escapes inside its strings rewritten in place, then is parsed with the
 * depth bound, and each parse failure becomes an argument error. Batch bodies are cut into name
 * and argument lines as views into the body. A string message is told apart by the mark that
 * follows its first line break; any form that does not match gives a default StringMessage, which
 * is Kind::Refused.
 */
#include <shell/bridge/decode.h>
#include <shell/bridge/wire.h>

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace shell {

namespace {

// The code unit of the "\uXXXX" escape at `at`, or -1.
long escaped_unit(std::string const& text, size_t at)
{
    // Six characters are needed: the backslash, 'u' and four hex digits. The -1 returned otherwise
    // is neither high nor low, so a short or bad escape is never taken for a surrogate.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    long unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        int digit = g_ascii_xdigit_value(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}

void mend_lone_surrogate_escapes(std::string& text)
{
    // Only escapes inside strings are looked at, and keys are strings too, so a lone surrogate in
    // a key is mended as well.
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\')
            continue;
        long unit = escaped_unit(text, i);
        if (unit < 0) {
            ++i; // a two-character escape such as \\ or \"
            continue;
        }
        // A high escape followed at once by a low escape is a pair. Adding 11 plus the loop's step
        // moves past both 12-character escapes.
        if (is_high(unit) && is_low(escaped_unit(text, i + 6))) {
            i += 11;
            continue;
        }
        // Replacing the four hex digits with four characters keeps the length, so every index
        // already found stays valid.
        if (is_high(unit) || is_low(unit))
            text.replace(i + 2, 4, "fffd");
        // With the loop's step, this moves i past the six-character escape.
        i += 5;
    }
}

ErrorOr<nlohmann::json> parse_call_json(std::string text)
{
    // Empty arguments are common, so they skip the copy and the parse.
    if (text == "{}")
        return nlohmann::json::object();
    mend_lone_surrogate_escapes(text);
    auto parsed = parse_bounded_json(text, max_argument_depth, TrailingText::Ignored);
    if (parsed.fault == JsonFault::TooDeep)
        return Error::from("invalid args: the IPC call's arguments nest deeper than " + std::to_string(max_argument_depth) + " levels");
    if (parsed.fault == JsonFault::Malformed)
        return Error::from("invalid args: the IPC call's arguments are not JSON");
    return std::move(parsed.value);
}

std::vector<BatchedCall> split_batch(std::string_view body)
{
    std::vector<BatchedCall> calls;
    if (body.empty())
        return calls;
    // Each call takes two lines, so about half the newline count plus one. For example,
    // "a\n{}\nb\n{}" has 3 newlines, which gives 3/2+1 = 2.
    calls.reserve(static_cast<size_t>(std::count(body.begin(), body.end(), '\n')) / 2 + 1);
    size_t at = 0;
    for (;;) {
        auto name_end = body.find('\n', at);
        // The last name has no arguments line, so its arguments are empty.
        if (name_end == std::string_view::npos) {
            calls.push_back({ body.substr(at), {} });
            break;
        }
        auto args_end = body.find('\n', name_end + 1);
        // Without a further newline the arguments run to the end of the body. For "\"a\"\n",
        // name_end is 3, args_end is npos, and the arguments are the empty rest.
        auto args_size = args_end == std::string_view::npos ? std::string_view::npos : args_end - name_end - 1;
        calls.push_back({ body.substr(at, name_end - at), body.substr(name_end + 1, args_size) });
        if (args_end == std::string_view::npos)
            break;
        at = args_end + 1;
    }
    return calls;
}

// The quick path takes a text quoted at both ends whose first backslash or quote after the opening
// quote is the closing one. Anything else goes through the full parse, which also mends lone
// surrogates.
std::optional<std::string> command_name(std::string text)
{
    // Almost every name is plain: quoted, with nothing escaped.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"' && text.find_first_of("\\\"", 1) == text.size() - 1)
        return text.substr(1, text.size() - 2);
    auto parsed = parse_call_json(std::move(text));
    if (parsed.is_error() || !parsed.value().is_string())
        return std::nullopt;
    return parsed.value().get<std::string>();
}

namespace {

// The whole of `digits` as a number, or nothing.
template<typename Number>
std::optional<Number> whole_number(std::string_view digits)
{
    Number number {};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole text must be consumed, so "7x" is refused. A sign or a value past the type's range
    // also fails, for example "18446744073709551616" for 64 bits.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

// "<number>:<index>": the two numbers, or nothing.
std::optional<std::pair<std::uint64_t, std::size_t>> numbered_index(std::string_view text)
{
    auto separator = text.find(wire::number_separator);
    if (separator == std::string_view::npos)
        return std::nullopt;
    auto id = whole_number<std::uint64_t>(text.substr(0, separator));
    // Everything after the first separator must be one number, so "4:2:1" is refused.
    auto index = whole_number<std::size_t>(text.substr(separator + 1));
    if (!id || !index)
        return std::nullopt;
    return std::pair { *id, *index };
}

// "<count>[,<count>...]", at most `most` of them, or nothing.
std::optional<std::vector<std::size_t>> piece_counts(std::string_view text, std::size_t most)
{
    std::vector<std::size_t> counts;
    for (;;) {
        // The check runs before each count is read, so exactly `most` counts pass, because the
        // last one returns at npos. A count past `most` is refused.
        if (counts.size() == most)
            return std::nullopt;
        auto end = text.find(wire::count_separator);
        // An empty count, as in "2," or ",2", fails whole_number.
        auto count = whole_number<std::size_t>(text.substr(0, end));
        if (!count)
            return std::nullopt;
        counts.push_back(*count);
        if (end == std::string_view::npos)
            return counts;
        text.remove_prefix(end + 1);
    }
}

}

StringMessage decode_string_message(std::string_view rest, std::size_t most_counts)
{
    using Kind = StringMessage::Kind;
    std::string_view const batch = wire::batch_mark;
    if (rest.starts_with(batch) && rest.substr(batch.size()).starts_with(wire::line_break))
        return { .kind = Kind::Batch, .body = rest.substr(batch.size() + 1) };
    if (rest.starts_with(wire::piece_mark)) {
        auto numbers = numbered_index(rest.substr(std::string_view(wire::piece_mark).size()));
        if (!numbers)
            return {};
        return { .kind = Kind::Piece, .id = numbers->first, .index = numbers->second };
    }
    // The first line names the call and the piece; all that follows it is
    // the piece, whatever it holds.
    if (rest.starts_with(wire::text_piece_mark)) {
        auto line = rest.substr(std::string_view(wire::text_piece_mark).size());
        auto end = line.find(wire::line_break);
        if (end == std::string_view::npos)
            return {};
        auto numbers = numbered_index(line.substr(0, end));
        if (!numbers)
            return {};
        // The body is everything after the first line, line breaks and NULs included.
        return { .kind = Kind::TextPiece, .body = line.substr(end + 1), .id = numbers->first, .index = numbers->second };
    }
    if (rest.starts_with(wire::pieced_mark)) {
        auto call = rest.substr(std::string_view(wire::pieced_mark).size());
        auto line_end = call.find(wire::line_break);
        if (line_end == std::string_view::npos)
            return {};
        auto line = call.substr(0, line_end);
        auto separator = line.find(wire::number_separator);
        if (separator == std::string_view::npos)
            return {};
        auto id = whole_number<std::uint64_t>(line.substr(0, separator));
        auto counts = piece_counts(line.substr(separator + 1), most_counts);
        // The arguments are the whole rest of the text and may be empty, but the line break ending
        // the name must be there.
        auto name_end = call.find(wire::line_break, line_end + 1);
        if (!id || !counts || name_end == std::string_view::npos)
            return {};
        return { .kind = Kind::Pieced, .name = call.substr(line_end + 1, name_end - line_end - 1), .args = call.substr(name_end + 1), .id = *id, .counts = std::move(*counts) };
    }
    if (rest.starts_with(wire::late_mark)) {
        auto id = whole_number<std::uint64_t>(rest.substr(std::string_view(wire::late_mark).size()));
        if (!id)
            return {};
        return { .kind = Kind::Late, .id = *id };
    }
    // A plain call is the line break, a name line, and then the arguments.
    if (!rest.starts_with(wire::line_break))
        return {};
    auto call = rest.substr(1);
    auto name_end = call.find(wire::line_break);
    if (name_end == std::string_view::npos)
        return {};
    return { .kind = Kind::Call, .name = call.substr(0, name_end), .args = call.substr(name_end + 1) };
}

}
