#pragma once

#include <shell/service.h>
#include <shell/xdg_folders.h>

#include <filesystem>
#include <memory>

namespace shell {

// Joins and splits of paths, and the folders a base directory's name stands for.
std::unique_ptr<Service> make_path_service();

// Any thread. The folder a base directory's name stands for ("AppData",
// "Temp", ...); "unknown base directory" for any other value, the system's
// text when the temporary folder cannot be told.
ErrorOr<std::filesystem::path> base_directory(nlohmann::json const& name, AppFolders const& folders);

}
