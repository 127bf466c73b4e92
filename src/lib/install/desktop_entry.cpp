#include "src/lib/install/desktop_entry.h"

namespace velmora::install {

namespace {

constexpr std::string_view exec_key = "Exec=";

}

std::string desktop_entry_for(std::string_view source, std::string_view program)
{
    // The path goes unquoted unless it holds a character the Desktop Entry
    // rules reserve: openers that split Exec at blanks (xdg-open's generic
    // one) would keep the quotes as part of the name. A quoted argument
    // escapes \ " ` $ with a backslash and % as %%; the backslashes are
    // doubled once more by the entry's string escaping. The same rule as
    // cmake/install_desktop_entry.cmake, so both installs write one line.
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#`()";
    bool needs_quotes = program.find_first_of(reserved) != std::string_view::npos;
    std::string written;
    for (char c : program) {
        if (c == '%')
            written += "%%";
        else if (needs_quotes && c == '\\')
            written += "\\\\\\\\";
        else if (needs_quotes && (c == '"' || c == '`' || c == '$'))
            written += std::string("\\\\") + c;
        else
            written += c;
    }
    if (needs_quotes)
        written = "\"" + written + "\"";
    std::string entry(source);
    std::string_view plain = "\nExec=velmora ";
    auto at = entry.find(plain);
    if (at != std::string::npos)
        entry.replace(at, plain.size(), "\nExec=" + written + " ");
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
        auto word = std::string_view(value).substr(0, end);
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%')
                ++i;
            program += word[i];
        }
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
