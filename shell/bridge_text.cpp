/*
 * Prepares and parses the JSON text of a call's arguments, and cuts a batch body into its calls.
 * Before parsing, escapes of unpaired UTF-16 surrogates inside strings become U+FFFD, so they
 * reach the parser as a valid character. The parse then bounds the nesting depth and turns its
 * faults into argument errors. Splitting only takes views into the body, so the body must outlive
 * the calls.
 */
#include <shell/bridge_text.h>

#include <glib.h>

#include <algorithm>

namespace shell {

namespace {

// The code unit of the "\uXXXX" escape at `at`, or -1.
long escaped_unit(std::string const& text, size_t at)
{
    // Needs six characters: the backslash, 'u' and four hex digits.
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
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!in_string) {
            // Outside strings only an opening quote matters; backslashes there are not looked at.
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
        // A high unit followed at once by a low escape is a proper pair: both escapes, twelve
        // characters, are skipped (11 here, 1 by the loop).
        if (is_high(unit) && is_low(escaped_unit(text, i + 6))) {
            i += 11;
            continue;
        }
        if (is_high(unit) || is_low(unit))
            text.replace(i + 2, 4, "fffd");
        // Steps past the rest of this six-character escape.
        i += 5;
    }
}

ErrorOr<nlohmann::json> parse_call_json(std::string text)
{
    // The common empty object skips both the copy's scan and the parse.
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
    // Each full call takes two newlines, so this is the call count of a well-formed body.
    calls.reserve(static_cast<size_t>(std::count(body.begin(), body.end(), '\n')) / 2 + 1);
    size_t at = 0;
    for (;;) {
        auto name_end = body.find('\n', at);
        if (name_end == std::string_view::npos) {
            // A last name with no arguments line gets empty arguments.
            calls.push_back({ body.substr(at), {} });
            break;
        }
        auto args_end = body.find('\n', name_end + 1);
        auto args_size = args_end == std::string_view::npos ? std::string_view::npos : args_end - name_end - 1;
        calls.push_back({ body.substr(at, name_end - at), body.substr(name_end + 1, args_size) });
        if (args_end == std::string_view::npos)
            break;
        at = args_end + 1;
    }
    return calls;
}

}
