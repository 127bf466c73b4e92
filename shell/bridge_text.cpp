#include <shell/bridge_text.h>

#include <glib.h>

#include <algorithm>

namespace shell {

namespace {

// The code unit of the "\uXXXX" escape at `at`, or -1.
long escaped_unit(std::string const& text, size_t at)
{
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

// The DOM builder with a bound on nesting: the parser itself keeps no stack
// of its own calls, so the bound is all that keeps later walks shallow.
class BoundedBuilder {
public:
    using Json = nlohmann::json;
    explicit BoundedBuilder(Json& root)
        : m_dom(root, false)
    {
    }

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(Json::number_float_t value, Json::string_t const& text) { return m_dom.number_float(value, text); }
    bool string(Json::string_t& value) { return m_dom.string(value); }
    bool binary(Json::binary_t& value) { return m_dom.binary(value); }
    bool key(Json::string_t& value) { return m_dom.key(value); }
    bool start_object(std::size_t size) { return deeper() && m_dom.start_object(size); }
    bool end_object() { return --m_depth, m_dom.end_object(); }
    bool start_array(std::size_t size) { return deeper() && m_dom.start_array(size); }
    bool end_array() { return --m_depth, m_dom.end_array(); }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&)
    {
        m_malformed = true;
        return false;
    }

    bool too_deep() const { return m_too_deep; }
    bool malformed() const { return m_malformed; }

private:
    bool deeper()
    {
        if (++m_depth <= max_argument_depth)
            return true;
        m_too_deep = true;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    int m_depth { 0 };
    bool m_too_deep { false };
    bool m_malformed { false };
};

}

void mend_lone_surrogate_escapes(std::string& text)
{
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
        if (is_high(unit) && is_low(escaped_unit(text, i + 6))) {
            i += 11;
            continue;
        }
        if (is_high(unit) || is_low(unit))
            text.replace(i + 2, 4, "fffd");
        i += 5;
    }
}

ErrorOr<nlohmann::json> parse_call_json(std::string text)
{
    if (text == "{}")
        return nlohmann::json::object();
    mend_lone_surrogate_escapes(text);
    nlohmann::json value;
    BoundedBuilder builder(value);
    bool parsed = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, false);
    if (builder.too_deep())
        return Error::from("invalid args: the IPC call's arguments nest deeper than " + std::to_string(max_argument_depth) + " levels");
    if (!parsed || builder.malformed() || value.is_discarded())
        return Error::from("invalid args: the IPC call's arguments are not JSON");
    return value;
}

std::vector<BatchedCall> split_batch(std::string_view body)
{
    std::vector<BatchedCall> calls;
    if (body.empty())
        return calls;
    calls.reserve(static_cast<size_t>(std::count(body.begin(), body.end(), '\n')) / 2 + 1);
    size_t at = 0;
    for (;;) {
        auto name_end = body.find('\n', at);
        if (name_end == std::string_view::npos) {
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
