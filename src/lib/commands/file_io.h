#pragma once

// Whole-file reads and writes whose errors are the system's texts.

#include "shell/error_or.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::commands {

shell::ErrorOr<std::string> read_whole_file(std::filesystem::path const&);

// Retries short writes; a write that makes no progress is an error.
shell::ErrorOr<void> write_all(int fd, std::string_view data);

// Runs after the new content is on disk and before it replaces the old file;
// an error here stands for a crash at that moment (tests use it).
using BeforeReplace = std::function<shell::ErrorOr<void>()>;

// Writes a temporary file beside `target`, syncs it and renames it over
// `target`, so a reader sees the old text or the new one, never a cut one.
// The temporary file never stays behind.
shell::ErrorOr<void> write_file_atomically(std::filesystem::path const& target, std::string_view data, BeforeReplace const& before_replace = {});

}
