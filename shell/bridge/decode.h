#pragma once

// What the page sends over the bridge: JSON text made by JSON.stringify,
// read with a bound on nesting and with lone surrogates made U+FFFD.

#include <shell/bounded_json.h>
#include <base/error_or.h>

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Any thread. The command name of a call, which the bridge script sends as
// JSON text so that no character of it (a newline, NUL, a lone surrogate)
// can change the message; nothing when that is not a JSON string.
std::optional<std::string> command_name(std::string text);

// What a string message asks for, read from what follows its token's line
// (see wire.h); the views point into that text.
struct StringMessage {
    enum class Kind {
        Call,    // `name` and `args`
        Batch,   // `body`, for split_batch
        Piece,   // piece `index` of long answer `id`
        Late,    // the late answer `id`
        Pieced,  // call `id` of `name` and `args`, its long texts in pieces of `counts`
        TextPiece, // piece `index` of call `id`'s long texts: `body`
        Refused, // no form the bridge sends
    };
    Kind kind { Kind::Refused };
    std::string_view name;
    std::string_view args;
    std::string_view body;
    std::uint64_t id { 0 };
    std::size_t index { 0 };
    std::vector<std::size_t> counts;
};

// Any thread. `rest` starts at the line break after the token. A pieced
// call that lists more than `most_counts` counts is refused.
StringMessage decode_string_message(std::string_view rest, std::size_t most_counts);

}
