/*
 * Unix-socket helpers: building an address, an owning descriptor, and a lock file that serialises
 * work on one socket path. There is also a non-blocking probe that tells a listening socket from a
 * stale one, removal of stale entries, and a check of the peer's uid. remove_stale_entry uses
 * probe_socket and expects the PathLock, which remove_if_stale takes first.
 */
#include "src/lib/single_instance/socket_util.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::single_instance::detail {

base::ErrorOr<sockaddr_un> unix_address(std::string const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // At most sizeof(sun_path) - 1 bytes are allowed, so the zeroed address keeps its end mark
    // after the copy.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return base::Error::from("socket path " + path + " is empty or too long");
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

Fd& Fd::operator=(Fd&& other) noexcept
{
    // A self-move would close the descriptor and then take it back, so it is skipped.
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

Fd::~Fd()
{
    if (m_fd >= 0)
        close(m_fd);
}

int Fd::release()
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

base::ErrorOr<PathLock> PathLock::acquire(std::string const& socket_path)
{
    std::string const lock_path = socket_path + ".lock";
    // The lock lasts as long as the returned PathLock owns this descriptor. O_NOFOLLOW refuses a
    // symbolic link at the lock path.
    Fd fd { open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600) };
    if (fd.get() < 0)
        return base::Error::from("cannot open " + lock_path + ": " + std::strerror(errno));
    // flock waits until the other holder lets go; a signal that interrupts the wait leads to a
    // retry, not a failure.
    while (flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return base::Error::from("cannot lock " + lock_path + ": " + std::strerror(errno));
    }
    return PathLock { std::move(fd) };
}

SocketState probe_socket(std::string const& path)
{
    auto address = unix_address(path);
    if (address.is_error())
        return SocketState::Unknown;
    Fd fd { socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) };
    if (fd.get() < 0)
        return SocketState::Unknown;
    // The socket is non-blocking, so connect answers at once instead of waiting on a busy
    // listener.
    if (connect(fd.get(), reinterpret_cast<sockaddr const*>(&address.value()), sizeof(sockaddr_un)) == 0)
        return SocketState::Listening;
    switch (errno) {
    case EAGAIN: // a full backlog still means someone listens
        return SocketState::Listening;
    case ECONNREFUSED:
        return SocketState::Stale;
    case ENOENT:
        return SocketState::Missing;
    default:
        return SocketState::Unknown;
    }
}

bool remove_stale_entry(std::string const& path)
{
    struct stat info {};
    // An absent path counts as free; any other lstat failure does not.
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    // What another user put there is never ours to remove.
    if (info.st_uid != getuid())
        return false;
    // A socket is removed only when the connect is refused, so a live listener's socket stays.
    if (S_ISSOCK(info.st_mode))
        return probe_socket(path) == SocketState::Stale && unlink(path.c_str()) == 0;
    // rmdir succeeds only on an empty folder.
    if (S_ISDIR(info.st_mode))
        return rmdir(path.c_str()) == 0;
    return unlink(path.c_str()) == 0;
}

void remove_if_stale(std::string const& path)
{
    auto lock = PathLock::acquire(path);
    if (lock.is_error())
        return;
    remove_stale_entry(path);
}

bool peer_is_this_user(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    // The kernel reports the peer's uid through SO_PEERCRED; when it cannot be read, the peer
    // counts as another user.
    return credentials.uid == getuid();
}

}
