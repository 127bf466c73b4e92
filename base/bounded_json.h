#pragma once

// JSON from outside (the page, a server, a socket) read with a bound on
// nesting. The parser keeps no stack of its own calls, but copying, dumping
// and comparing a value recurse once a level, so a text of a few hundred
// kilobytes of "[" would overflow the stack later; the bound keeps every
// later walk shallow.

#include <base/error_or.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

// Far beyond any real call, answer or manifest.
constexpr int max_json_depth = 512;

enum class JsonFault {
    None,
    TooDeep,
    Malformed,
};

template<typename Json>
struct BoundedJson {
    Json value;
    JsonFault fault { JsonFault::None };
    std::string parser_text; // the parser's own description of a malformed text
};

namespace detail {

template<typename Json>
class BoundedBuilder {
public:
    BoundedBuilder(Json& root, int max_depth)
        : m_dom(root, false)
        , m_max_depth(max_depth)
    {
    }

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(typename Json::number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(typename Json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(typename Json::number_float_t value, typename Json::string_t const& text) { return m_dom.number_float(value, text); }
    bool string(typename Json::string_t& value) { return m_dom.string(value); }
    bool binary(typename Json::binary_t& value) { return m_dom.binary(value); }
    bool key(typename Json::string_t& value) { return m_dom.key(value); }
    bool start_object(std::size_t size) { return deeper() && m_dom.start_object(size); }
    bool end_object() { return --m_depth, m_dom.end_object(); }
    bool start_array(std::size_t size) { return deeper() && m_dom.start_array(size); }
    bool end_array() { return --m_depth, m_dom.end_array(); }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& error)
    {
        m_fault = JsonFault::Malformed;
        m_parser_text = error.what();
        return false;
    }

    JsonFault fault() const { return m_fault; }
    std::string take_parser_text() { return std::move(m_parser_text); }

private:
    bool deeper()
    {
        if (++m_depth <= m_max_depth)
            return true;
        m_fault = JsonFault::TooDeep;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    int m_max_depth;
    int m_depth { 0 };
    JsonFault m_fault { JsonFault::None };
    std::string m_parser_text;
};

}

enum class TrailingText {
    Malformed,
    Ignored,
};

// Any thread. Parses `text`; a value nested deeper than `max_depth` arrays
// and objects is refused unbuilt.
template<typename Json = nlohmann::json>
BoundedJson<Json> parse_bounded_json(std::string_view text, int max_depth = max_json_depth, TrailingText trailing = TrailingText::Malformed)
{
    BoundedJson<Json> result;
    detail::BoundedBuilder<Json> builder(result.value, max_depth);
    bool parsed = Json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, trailing == TrailingText::Malformed);
    result.fault = builder.fault();
    if (result.fault == JsonFault::None && (!parsed || result.value.is_discarded()))
        result.fault = JsonFault::Malformed;
    result.parser_text = builder.take_parser_text();
    if (result.fault != JsonFault::None)
        result.value = Json();
    return result;
}

// Any thread. The same, with a fault as its error text: the parser's own for
// a malformed text, or one that names the bound.
template<typename Json = nlohmann::json>
ErrorOr<Json> parse_json_text(std::string_view text, int max_depth = max_json_depth)
{
    auto parsed = parse_bounded_json<Json>(text, max_depth);
    if (parsed.fault == JsonFault::TooDeep)
        return Error::from("the JSON text nests deeper than " + std::to_string(max_depth) + " levels");
    if (parsed.fault == JsonFault::Malformed)
        return Error::from(parsed.parser_text.empty() ? std::string("the text is not JSON") : std::move(parsed.parser_text));
    return std::move(parsed.value);
}

}
