#pragma once

// What the page sends over the bridge: JSON text made by JSON.stringify,
// read with a bound on nesting and with lone surrogates made U+FFFD.

#include <shell/bounded_json.h>
#include <base/error_or.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

constexpr int max_argument_depth = max_json_depth;

// Any thread. Rewrites each "\uXXXX" escape of an unpaired UTF-16 surrogate
// in a JSON text as "\ufffd" (the same length, so in place).
void mend_lone_surrogate_escapes(std::string& json_text);

// Any thread. Parses a call's arguments: errors are argument errors of the
// call, a value nested deeper than `max_argument_depth` among them.
ErrorOr<nlohmann::json> parse_call_json(std::string json_text);

// One call of a batch: its name (JSON text) and its arguments (JSON text).
struct BatchedCall {
    std::string_view name;
    std::string_view args;
};

// Any thread. The calls of a batch message's body: lines of names and
// arguments in turns (JSON text made by JSON.stringify holds no raw newline).
// A name without its arguments line gets empty arguments, which do not parse.
std::vector<BatchedCall> split_batch(std::string_view body);

}
