#pragma once

// UTF-8 checks for text that comes from outside (process arguments, socket
// payloads) before it is treated as Unicode.

#include <string>
#include <string_view>

namespace velmora::url {

bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal invalid subsequence with U+FFFD, as the Encoding
// Standard's UTF-8 decoder does, so every consumer sees the same text.
std::string replace_invalid_utf8(std::string_view bytes);

}
