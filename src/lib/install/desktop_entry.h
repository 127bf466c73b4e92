#pragma once

// The installed desktop entry: written with the program's full path, and
// read again by a later update to find where the program is. Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::install {

// The packed entry ("Exec=velmora %u") naming `program` by its full path,
// quoted and escaped as cmake/install_desktop_entry.cmake writes it.
std::string desktop_entry_for(std::string_view source, std::string_view program);

// The program an installed entry starts: its Exec line's first argument.
std::optional<std::string> program_of_entry(std::string_view entry);

}
