#pragma once

// Whole-file reads whose errors are the system's texts; the writes are
// base/atomic_file.h's.

#include <base/error_or.h>

#include <cstdint>
#include <filesystem>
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

// The prefix of the temporary files a download leaves while it runs (the
// writes' own is `base::write_temporary_prefix`).
inline constexpr std::string_view download_temporary_prefix = ".download-";
}
