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

// Whole-file and folder operations on the user's files, each held to the
// permission set's path scopes.
std::unique_ptr<Service> make_fs_service();

}
