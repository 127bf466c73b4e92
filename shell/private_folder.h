#pragma once

// Folders that hold the account (the web view's storage, the data folder).

#include <base/error_or.h>

#include <filesystem>

namespace shell {

// Any thread. Creates `path` and its missing parents with mode 0700, narrows
// an existing `path` to 0700, and proves it can be written by creating and
// removing a file in it. The error names the folder and the system's reason.
ErrorOr<void> prepare_private_folder(std::filesystem::path const& path);

}
