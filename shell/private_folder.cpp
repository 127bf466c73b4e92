/*
 * Makes a folder private and proves it writable: created with parents at 0700, checked with lstat
 * so a symbolic link in its place fails as not a directory, stripped of group and other bits, then
 * written through a throwaway file.
 */
#include <shell/private_folder.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

ErrorOr<void> prepare_private_folder(std::filesystem::path const& path)
{
    auto failed = [&](int error) {
        return Error::from("cannot write the folder " + path.string() + ": " + std::strerror(error));
    };
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0)
        return failed(errno);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return failed(errno);
    if (!S_ISDIR(info.st_mode))
        return failed(ENOTDIR);
    // mkdir leaves an existing folder's mode alone, so 0755 is narrowed here; a mode already
    // within 0700 skips chmod.
    if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return failed(errno);
    std::string probe = (path / ".write-check-XXXXXX").string();
    int fd = g_mkstemp_full(probe.data(), O_WRONLY, 0600);
    if (fd < 0)
        return failed(errno);
    bool written = write(fd, "", 0) == 0;
    // errno is saved here because close and unlink can overwrite it.
    int error = errno;
    close(fd);
    g_unlink(probe.c_str());
    if (!written)
        return failed(error);
    return {};
}

}
