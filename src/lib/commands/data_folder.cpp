/*
 * Picks the data folder: an absolute XDG_DATA_HOME, else an absolute HOME plus .local/share, each
 * joined with the application identifier, or an error when neither is absolute.
 */
#include "src/lib/commands/commands.h"

#include <cstdlib>

namespace velmora::commands {

namespace {

constexpr char const* application_identifier = "net.velmora.papp";

// Relative values are ignored, as the base-directory rules ask.
bool is_usable(char const* value)
{
    // An unset variable (null), an empty value and a relative one all fall through; e.g.
    // XDG_DATA_HOME="share" with HOME="/home/u" gives /home/u/.local/share/net.velmora.papp.
    return value && value[0] == '/';
}

}

ErrorOr<std::filesystem::path> resolve_data_dir(char const* xdg_data_home, char const* home)
{
    if (is_usable(xdg_data_home))
        return std::filesystem::path(xdg_data_home) / application_identifier;
    if (is_usable(home))
        return std::filesystem::path(home) / ".local" / "share" / application_identifier;
    return shell::Error::from("no home folder: neither XDG_DATA_HOME nor HOME is an absolute path");
}

ErrorOr<std::filesystem::path> data_dir_from_environment()
{
    return resolve_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

}
