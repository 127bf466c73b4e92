#pragma once

#include <shell/service.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace shell {

// The path an fs call names: `path` alone must be absolute; with a base
// folder ("AppConfig", "AppData", "AppLocalData", "AppCache") it must be
// relative and stay inside it. Nothing for anything else.
std::optional<std::filesystem::path> resolve_fs_path(std::string const& path, std::string const& base_dir,
    std::filesystem::path const& app_data, std::filesystem::path const& app_local_data, std::filesystem::path const& app_cache);

// Any thread. `path` (from resolve_fs_path) is in scope, and so is the place
// its links lead to, judged against the real location of `app_data`.
bool fs_path_in_scope(ResolvedScopes const&, std::filesystem::path const& path, std::filesystem::path const& app_data);

// Any thread. The `path` header of a byte call (percent-encoded by the page,
// as a header carries no raw UTF-8) decoded once; a malformed escape or an
// escaped NUL is refused.
ErrorOr<std::string> decode_path_header(std::string_view header, std::string_view command);

enum class WriteMode {
    Replace, // through a temporary file and a rename, so a reader never sees half
    Append,
};

// Any thread. Writes `bytes` to `path`; the error names the path and the
// system's reason. A replaced file keeps its permissions.
ErrorOr<void> write_fs_file(std::filesystem::path const&, Bytes const&, WriteMode);

// Whole-file and folder operations on the user's files, each held to the
// permission set's path scopes.
std::unique_ptr<Service> make_fs_service();

}
