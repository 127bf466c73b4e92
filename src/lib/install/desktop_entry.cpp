#include "src/lib/install/desktop_entry.h"

namespace velmora::install {

namespace {

constexpr std::string_view exec_key = "Exec=";

}

std::string desktop_entry_for(std::string_view source, std::string_view program)
{
    // A quoted argument escapes \ " ` $ with a backslash and % as %%; the
    // backslashes are doubled once more by the entry's string escaping.
    std::string quoted;
    for (char c : program) {
        if (c == '\\')
            quoted += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            quoted += std::string("\\\\") + c;
        else if (c == '%')
            quoted += "%%";
        else
            quoted += c;
    }
    std::string entry(source);
    std::string_view plain = "\nExec=velmora ";
    auto at = entry.find(plain);
    if (at != std::string::npos)
        entry.replace(at, plain.size(), "\nExec=\"" + quoted + "\" ");
    return entry;
}

std::optional<std::string> program_of_entry(std::string_view entry)
{
    std::size_t at = 0;
    std::string_view line;
    for (;;) {
        if (at >= entry.size())
            return std::nullopt;
        auto end = entry.find('\n', at);
        if (end == std::string_view::npos)
            end = entry.size();
        line = entry.substr(at, end - at);
        at = end + 1;
        if (line.starts_with(exec_key))
            break;
    }
    line.remove_prefix(exec_key.size());
    // The entry's string escaping first, then the argument's own.
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\')
            ++i;
        value += line[i];
    }
    std::string program;
    if (value.empty())
        return std::nullopt;
    if (value.front() != '"') {
        auto end = value.find(' ');
        program = value.substr(0, end);
    } else {
        std::size_t i = 1;
        for (; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            else if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%')
                ++i;
            program += value[i];
        }
        if (i == value.size())
            return std::nullopt;
    }
    if (program.empty())
        return std::nullopt;
    return program;
}

}
