#include "src/lib/commands/file_io.h"

#include "src/lib/commands/text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::commands {

shell::ErrorOr<std::string> read_whole_file(std::filesystem::path const& path)
{
    // The system would stop at the NUL and open some other file.
    if (path.native().find('\0') != std::string::npos)
        return shell::Error::from("path contains a NUL byte");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return shell::Error::from(os_error_text(errno));
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int saved = errno;
            ::close(fd);
            return shell::Error::from(os_error_text(saved));
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return content;
}

shell::ErrorOr<void> write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return shell::Error::from(os_error_text(errno));
        }
        if (written == 0)
            return shell::Error::from("failed to write whole buffer");
        data.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

shell::ErrorOr<void> write_file_atomically(std::filesystem::path const& target, std::string_view data, BeforeReplace const& before_replace)
{
    // A fixed short name keeps within NAME_MAX whatever the target's name is.
    std::string temporary = (target.parent_path() / ".write-XXXXXX").native();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return shell::Error::from(os_error_text(errno));

    auto fail = [&](std::string text) -> shell::ErrorOr<void> {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.c_str());
        return shell::Error::from(std::move(text));
    };

    if (auto result = write_all(fd, data); result.is_error())
        return fail(result.error_text());
    if (::fsync(fd) != 0)
        return fail(os_error_text(errno));
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail(os_error_text(errno));
    if (before_replace) {
        if (auto result = before_replace(); result.is_error())
            return fail(result.error_text());
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(os_error_text(errno));
    return {};
}

}
