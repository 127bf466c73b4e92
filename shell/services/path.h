#pragma once

#include <shell/service.h>
#include <shell/xdg_folders.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace shell {

// Joins and splits of paths, and the folders a base directory's name stands for.
std::unique_ptr<Service> make_path_service();

// Any thread. The folder a base directory's name stands for ("AppData",
// "Temp", ...); "unknown base directory" for any other value, the system's
// text when the temporary folder cannot be told.
ErrorOr<std::filesystem::path> base_directory(nlohmann::json const& name, AppFolders const& folders);

// Any thread. One path operation's answer, or its error text; nullopt for a
// name the service does not know.
std::optional<ErrorOr<nlohmann::json>> path_operation(std::string_view operation, nlohmann::json const& args, AppFolders const& folders);
}
