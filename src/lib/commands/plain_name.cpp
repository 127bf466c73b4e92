/*
 * Refuses a name holding either kind of slash, a NUL, a letter-colon drive prefix, or exactly
 * "..". The error message quotes the name; "." and "a..b" pass.
 */
#include "src/lib/commands/plain_name.h"

#include <cctype>
#include <string>

namespace velmora::commands {

base::ErrorOr<void> check_plain_name(std::string_view name)
{
    bool has_separator = name.find_first_of("/\\") != std::string_view::npos;
    bool has_nul = name.find('\0') != std::string_view::npos;
    // The drive test needs at least two characters, so "C:x" and "c:" are refused while ":C"
    // passes.
    bool has_drive = name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
    if (has_separator || has_nul || has_drive || name == "..")
        return base::Error::from("Недопустимое имя \"" + std::string(name) + "\": нужно простое имя файла без пути");
    return {};
}

}
