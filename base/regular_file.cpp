/*
 * Opens without blocking, then checks the type with fstat on the descriptor itself, so the file
 * checked is the file kept; anything else is closed with errno set.
 */
#include <base/regular_file.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

int open_regular_file(char const* path, int flags, mode_t mode)
{
    int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat info {};
    int refusal = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : !S_ISREG(info.st_mode) ? EINVAL : 0;
    // O_NONBLOCK stays: a regular file ignores it.
    if (refusal != 0) {
        ::close(fd);
        errno = refusal;
        return -1;
    }
    return fd;
}

}
