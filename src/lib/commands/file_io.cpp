/*
 * Reads a whole file into a string, failing with the system's error text or a plain message. A NUL
 * in the path is refused before any open. In regular-only mode the file is opened through
 * base::open_regular_file and its size is checked against the limit before reading. In both modes
 * the limit is checked again on every chunk as it arrives.
 */
#include "src/lib/commands/file_io.h"

#include <base/os_error.h>
#include <base/regular_file.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::commands {

base::ErrorOr<std::string> read_whole_file(std::filesystem::path const& path, FileKinds kinds, std::size_t max_bytes)
{
    // The system would stop at the NUL and open some other file.
    if (path.native().find('\0') != std::string::npos)
        return base::Error::from("path contains a NUL byte");
    bool regular_only = kinds == FileKinds::RegularOnly;
    int fd = regular_only ? base::open_regular_file(path.c_str(), O_RDONLY) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return base::Error::from_os_error(errno);
    // If fstat fails, the early size check is simply skipped; the per-chunk check below still
    // enforces the limit.
    if (struct stat info {}; regular_only && ::fstat(fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
        ::close(fd);
        return base::Error::from_os_error(EFBIG);
    }
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int saved = errno;
            ::close(fd);
            return base::Error::from_os_error(saved);
        }
        if (got == 0)
            break;
        // Subtracting cannot overflow, because content never grows past max_bytes. With max_bytes
        // 10 and 8 bytes held, a 3-byte read fails with EFBIG and a 2-byte read is kept.
        if (static_cast<size_t>(got) > max_bytes - content.size()) {
            ::close(fd);
            return base::Error::from_os_error(EFBIG);
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return content;
}
}
