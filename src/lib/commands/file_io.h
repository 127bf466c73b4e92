#pragma once

// Whole-file reads and writes whose errors are the system's texts.

#include <base/error_or.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::commands {

enum class FileKinds {
    Any,
    // Opened without blocking and read only when it is a regular file, so a
    // FIFO or a device named like a file never holds the caller.
    RegularOnly,
};

// A file longer than `max_bytes` (checked before the read and while it
// runs, as the file may grow) answers the system's text for EFBIG.
base::ErrorOr<std::string> read_whole_file(std::filesystem::path const&, FileKinds = FileKinds::Any,
    std::size_t max_bytes = SIZE_MAX);

// Prefixes of the temporary files written beside their targets.
inline constexpr std::string_view write_temporary_prefix = ".write-";
inline constexpr std::string_view download_temporary_prefix = ".download-";

struct TemporaryFile {
    int fd { -1 };
    std::string path;
};

// Creates a new file `<prefix><random>` in `folder`, with the mode a plain
// create would give (0666 less the umask), or that of `replaced` when it is
// an existing regular file. The name is short, so any target name fits.
base::ErrorOr<TemporaryFile> create_temporary_file(std::filesystem::path const& folder, std::string_view prefix,
    std::filesystem::path const& replaced);

// Retries short writes; a write that makes no progress is an error.
base::ErrorOr<void> write_all(int fd, std::string_view data);

// Runs after the new content is on disk and before it replaces the old file;
// an error here stands for a crash at that moment (tests use it).
using BeforeReplace = std::function<base::ErrorOr<void>()>;

// Writes a temporary file beside `target`, syncs it and renames it over
// `target`, so a reader sees the old text or the new one, never a cut one.
// The temporary file never stays behind.
base::ErrorOr<void> write_file_atomically(std::filesystem::path const& target, std::string_view data, BeforeReplace const& before_replace = {});

}
