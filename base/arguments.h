/*
 * Builds the error texts for bad named arguments and reads string, string-list and boolean values
 * out of a JSON object of arguments. Each reader calls find_argument, which yields a pointer into
 * `args` or the missing-key error, then checks the JSON type and answers wrong_argument_type with
 * a description of what it found. Every error passes through argument_error, so all share one
 * prefix naming the key and the command. No state is kept, and a pointer from find_argument is
 * valid only while `args` lives.
 */
#pragma once

// The argument errors every call answers, word for word:
// "invalid args `key` for command `command`: <reason>", and readers of named
// arguments that answer them. Any thread.

#include <base/error_or.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace base {

inline Error argument_error(std::string_view command, std::string_view key, std::string_view reason)
{
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return Error::from(std::move(text));
}

inline Error missing_argument(std::string_view command, std::string_view key)
{
    // For command `open` and key `path` the whole text reads: invalid args `path` for command
    // `open`: command open missing required key path.
    return argument_error(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
}

// How a value of the wrong type is named in the reason.
inline std::string describe_argument(nlohmann::json const& value)
{
    // Compact dump; the replace handler turns invalid UTF-8 inside a string into U+FFFD instead of
    // throwing.
    auto dump = [&] { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return "boolean `" + dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return "integer `" + dump() + "`";
    case nlohmann::json::value_t::number_float:
        return "floating point `" + dump() + "`";
    case nlohmann::json::value_t::string:
        // No backticks here, because the dump already wraps the text in double quotes: string
        // "abc".
        return "string " + dump();
    case nlohmann::json::value_t::array:
        return "sequence";
    case nlohmann::json::value_t::object:
        return "map";
    case nlohmann::json::value_t::binary:
        return "byte array";
    case nlohmann::json::value_t::discarded:
        break;
    }
    return "unknown value";
}

inline Error wrong_argument_type(std::string_view command, std::string_view key, nlohmann::json const& found, std::string_view expected)
{
    return argument_error(command, key, "invalid type: " + describe_argument(found) + ", expected " + std::string(expected));
}

// The value under `key` of the named arguments `args`, or the missing-key error.
inline ErrorOr<nlohmann::json const*> find_argument(nlohmann::json const& args, std::string_view command, std::string_view key)
{
    // Anything but an object (an array, null or a scalar) reads as every key missing, not as a
    // type error.
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end())
            return &*it;
    }
    return missing_argument(command, key);
}

inline ErrorOr<std::string> string_argument(nlohmann::json const& args, std::string_view command, std::string_view key)
{
    auto value = find_argument(args, command, key);
    if (value.is_error())
        return value.error();
    // A number under a string key gives, for example: invalid type: integer `3`, expected a
    // string.
    if (!value.value()->is_string())
        return wrong_argument_type(command, key, *value.value(), "a string");
    return value.value()->get<std::string>();
}

inline ErrorOr<std::vector<std::string>> string_list_argument(nlohmann::json const& args, std::string_view command, std::string_view key)
{
    auto value = find_argument(args, command, key);
    if (value.is_error())
        return value.error();
    auto const& list = *value.value();
    if (!list.is_array())
        return wrong_argument_type(command, key, list, "a sequence");
    std::vector<std::string> items;
    items.reserve(list.size());
    for (auto const& item : list) {
        // The first element that is not a string fails the whole list, and the error describes
        // that element rather than the list.
        if (!item.is_string())
            return wrong_argument_type(command, key, item, "a string");
        items.push_back(item.get<std::string>());
    }
    return items;
}

inline ErrorOr<bool> bool_argument(nlohmann::json const& args, std::string_view command, std::string_view key)
{
    auto value = find_argument(args, command, key);
    if (value.is_error())
        return value.error();
    if (!value.value()->is_boolean())
        return wrong_argument_type(command, key, *value.value(), "a boolean");
    return value.value()->get<bool>();
}

}
