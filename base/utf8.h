#pragma once

// Strict UTF-8 for text that crosses the program's edge: replies, file names,
// process arguments, socket payloads, addresses. Well-formed means no overlong
// forms, no surrogates and nothing above U+10FFFF.

#include <string>
#include <string_view>

namespace base {

bool is_valid_utf8(std::string_view bytes);

// How a repair counts what is ill-formed; each caller keeps the count its
// readers have always seen.
enum class Utf8Repair {
    // One U+FFFD per byte that starts no well-formed sequence: the bridge's
    // replies and the commands' texts and paths.
    EachByte,
    // One U+FFFD per maximal invalid subsequence, as the Encoding Standard's
    // decoder does: addresses and hand-off payloads, which browsers also read.
    MaximalSubpart,
};

std::string to_valid_utf8(std::string_view bytes, Utf8Repair = Utf8Repair::EachByte);

}
