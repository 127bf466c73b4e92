#include "src/lib/commands/text.h"

#include "shell/utf8.h"

#include <cstdint>
#include <cstring>

namespace velmora::commands {

std::string os_error_text(int error_number)
{
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    char const* message = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

bool is_valid_utf8(std::string_view text)
{
    return shell::is_valid_utf8(text);
}

std::string to_valid_utf8(std::string_view text)
{
    return shell::to_valid_utf8(text);
}

}
