#pragma once

#include <string>
#include <string_view>

namespace velmora::commands {

// A system error as the page sees it: the message, then " (os error N)".
std::string os_error_text(int error_number);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view);

// Replaces every ill-formed sequence with U+FFFD.
std::string to_valid_utf8(std::string_view);

}
