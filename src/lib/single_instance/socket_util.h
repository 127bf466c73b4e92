#pragma once

// Unix-socket helpers shared by the sender and the listener.

#include <base/error_or.h>

#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace velmora::single_instance::detail {

base::ErrorOr<sockaddr_un> unix_address(std::string const& path);

// Closes on scope exit.
class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : m_fd(other.release())
    {
    }
    Fd& operator=(Fd&& other) noexcept;
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    ~Fd();

    int get() const { return m_fd; }
    int release();

private:
    int m_fd;
};

// Serialises the stale check, removal and binding of one socket path between
// processes, so a socket is never removed between someone's bind and listen.
class PathLock {
public:
    static base::ErrorOr<PathLock> acquire(std::string const& socket_path);

private:
    explicit PathLock(Fd fd)
        : m_fd(std::move(fd))
    {
    }
    Fd m_fd;
};

enum class SocketState {
    Listening,
    Stale,
    Missing,
    Unknown,
};

// Connects without blocking to learn whether anyone listens on `path`.
SocketState probe_socket(std::string const& path);

// Removes `path` when it is this user's and not a listening socket (a socket
// nobody listens on, a file, an empty folder); true when the path is free.
// The caller holds the path lock.
bool remove_stale_entry(std::string const& path);

// remove_stale_entry under the path lock.
void remove_if_stale(std::string const& path);

bool peer_is_this_user(int fd);

}
