/*
 * Implements the atomic write. A temporary file with a fresh name is created beside the target,
 * the data is written and synced, the descriptor is closed, an optional hook runs, and a rename
 * puts the file in place of the target. write_all and create_temporary_file are the building
 * blocks. replace_with_temporary_file owns the temporary from then on and unlinks it on any
 * failure.
 */
#include <base/atomic_file.h>
#include <base/os_error.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

ErrorOr<void> write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_os_error(errno);
        }
        // A write that returns zero would loop forever, so it becomes an error.
        if (written == 0)
            return Error::from("failed to write whole buffer");
        data.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

ErrorOr<TemporaryFile> create_temporary_file(std::filesystem::path const& folder, std::string_view prefix,
    std::filesystem::path const& replaced)
{
    std::optional<mode_t> kept_mode;
    // Only the permission bits (07777) of an existing regular file are kept; the file-type bits
    // are masked off.
    if (struct stat info {}; ::stat(replaced.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        kept_mode = info.st_mode & 07777;
    static std::atomic<std::uint64_t> counter { 0 };
    thread_local std::mt19937_64 random { std::random_device {}() };
    int error = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        // Only the low 48 bits are kept, printed as exactly 12 hex digits after the prefix;
        // ".write-" plus 12 digits is 19 characters, within the 32-byte buffer.
        std::snprintf(name, sizeof name, "%.*s%012llx", static_cast<int>(prefix.size()), prefix.data(),
            static_cast<unsigned long long>((random() ^ counter.fetch_add(1)) & 0xffffffffffffULL));
        std::string candidate = (folder / name).native();
        // O_EXCL with 0666: the system applies the umask, as for any new file.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            error = errno;
            // A taken name is retried with a fresh draw, up to 100 times; any other error stops
            // the loop and is returned.
            if (error == EEXIST)
                continue;
            break;
        }
        if (kept_mode)
            ::fchmod(fd, *kept_mode);
        return TemporaryFile { fd, std::move(candidate) };
    }
    return Error::from_os_error(error);
}

ErrorOr<void> replace_with_temporary_file(TemporaryFile temporary, std::filesystem::path const& target,
    std::string_view data, BeforeReplace const& before_replace)
{
    int fd = temporary.fd;
    auto fail = [&](std::string text) -> ErrorOr<void> {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.path.c_str());
        return Error::from(std::move(text));
    };

    if (auto result = write_all(fd, data); result.is_error())
        return fail(result.error_text());
    if (::fsync(fd) != 0)
        return fail(os_error_text(errno));
    // Closing before the rename lets close errors surface; fd is set to -1 so fail does not close
    // it a second time.
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail(os_error_text(errno));
    if (before_replace) {
        if (auto result = before_replace(); result.is_error())
            return fail(result.error_text());
    }
    // If the rename fails the target is untouched, and fail unlinks the synced temporary.
    if (::rename(temporary.path.c_str(), target.c_str()) != 0)
        return fail(os_error_text(errno));
    return {};
}

ErrorOr<void> write_file_atomically(std::filesystem::path const& target, std::string_view data, BeforeReplace const& before_replace)
{
    auto temporary = TRY(create_temporary_file(target.parent_path(), write_temporary_prefix, target));
    return replace_with_temporary_file(std::move(temporary), target, data, before_replace);
}

}
