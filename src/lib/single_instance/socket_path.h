#pragma once

// Where the running instance listens: identifier + "-sim" in the user's
// runtime folder, or in a private per-user folder under /tmp without one.

#include <base/error_or.h>

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velmora::single_instance {

// `runtime_folder` is $XDG_RUNTIME_DIR (used when set, absolute and short
// enough for a socket's address); otherwise the folder
// `fallback_base`/<identifier>-<uid> is created with mode 0700 or, when it
// exists, checked to be a real folder of `uid` with no access for others.
base::ErrorOr<std::string> socket_path_for(std::string_view identifier, std::optional<std::string_view> runtime_folder,
    std::string_view fallback_base, uid_t uid);

// A folder the socket can be bound in: an existing folder this process may
// write and enter.
bool usable_runtime_folder(std::string const& path);

// The same for this process: reads $XDG_RUNTIME_DIR, falls back under /tmp
// when it is unset or not a usable folder.
base::ErrorOr<std::string> socket_path(std::string_view identifier);

// Creates `path` with mode 0700, or accepts an existing folder only when it is
// no symbolic link, belongs to `uid` and grants nothing to group or others.
base::ErrorOr<void> ensure_private_folder(std::string const& path, uid_t uid);

}
