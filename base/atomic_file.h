#pragma once

// Writing a whole file so that a reader sees the old text or the new one,
// never a cut one: a temporary file beside the target, then a rename over it.

#include <base/error_or.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace base {

// The prefix of the temporary files a write leaves while it runs; folder
// listings pass over them.
inline constexpr std::string_view write_temporary_prefix = ".write-";

struct TemporaryFile {
    int fd { -1 };
    std::string path;
};

// Any thread. Creates a new file `<prefix><random>` in `folder`, with the
// mode a plain create would give (0666 less the umask), or that of
// `replaced` when it is an existing regular file. The name is short, so any
// target name fits. The error is the system's text.
ErrorOr<TemporaryFile> create_temporary_file(std::filesystem::path const& folder, std::string_view prefix,
    std::filesystem::path const& replaced);

// Any thread. Retries short writes; a write that makes no progress is an error.
ErrorOr<void> write_all(int fd, std::string_view data);

// Runs after the new content is on disk and before it replaces the old file;
// an error here stands for a crash at that moment (tests use it).
using BeforeReplace = std::function<ErrorOr<void>()>;

// Any thread. Writes `data` to the file `temporary` made beside `target`,
// syncs it and renames it over `target`. On an error the temporary file is
// gone. The error is the system's text.
ErrorOr<void> replace_with_temporary_file(TemporaryFile temporary, std::filesystem::path const& target,
    std::string_view data, BeforeReplace const& before_replace = {});

// Any thread. Both steps: a temporary file `.write-...` beside `target`,
// written and renamed over it. The temporary file never stays behind.
ErrorOr<void> write_file_atomically(std::filesystem::path const& target, std::string_view data,
    BeforeReplace const& before_replace = {});

}
