#pragma once

// How the shell tells that the web view cannot start, before WebKit ends the
// process with a trap.

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace shell {

// Any thread. Whether a fatal log message is WebKit's own for a helper
// process that could not start: spawning it failed (missing, not runnable),
// or it ended before it reported in (its libraries missing, a crash at once).
inline bool is_web_view_start_failure(std::string_view message)
{
    for (std::string_view start : { "Unable to spawn a new child process", "Unable to fork a new child process", "readPIDFromPeer:" }) {
        if (message.starts_with(start))
            return true;
    }
    return false;
}

// Any thread. The first of WebKit's helper programs in `folder` that is not
// a regular file this user may run, or nothing. A helper that cannot be
// spawned makes WebKit end the process at once, and more than one part of it
// tries, so this is checked before any web view exists.
inline std::optional<std::filesystem::path> unusable_web_view_helper(std::filesystem::path const& folder)
{
    for (char const* name : { "WebKitNetworkProcess", "WebKitWebProcess" }) {
        auto path = folder / name;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
            return path;
    }
    return std::nullopt;
}

}
