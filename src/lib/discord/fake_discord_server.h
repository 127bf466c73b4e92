#pragma once

// Test helper: a stand-in for the Discord desktop client on one Unix-domain
// socket. It accepts one connection, answers the handshake with fixed bytes
// (or stays silent), and records everything the client writes.

#include "src/lib/discord/frame.h"

#include <testing/temporary_folder.h>

#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::discord::testing {

struct ReceivedFrame {
    std::uint32_t opcode { 0 };
    std::string payload;
};

inline std::vector<ReceivedFrame> split_frames(std::string const& bytes)
{
    std::vector<ReceivedFrame> frames;
    std::size_t at = 0;
    while (bytes.size() - at >= frame_header_size) {
        std::array<std::uint8_t, frame_header_size> header_bytes {};
        std::memcpy(header_bytes.data(), bytes.data() + at, frame_header_size);
        auto header = decode_frame_header(header_bytes);
        if (bytes.size() - at - frame_header_size < header.length)
            break;
        frames.push_back({ header.opcode, bytes.substr(at + frame_header_size, header.length) });
        at += frame_header_size + header.length;
    }
    return frames;
}

// Binds a listener at the path and closes it again, leaving a socket file
// nobody answers on.
inline void make_stale_socket(std::string const& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) < 0 || ::listen(fd, 1) < 0)
        throw std::runtime_error("cannot bind " + path);
    ::close(fd);
}

// A listener that never accepts and whose backlog is already full, as a hung
// Discord would leave it.
class FullListener {
public:
    explicit FullListener(std::string const& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        m_listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listen_fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) < 0 || ::listen(m_listen_fd, 0) < 0)
            throw std::runtime_error("cannot listen on " + path);
        for (;;) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) < 0) {
                ::close(fd);
                if (errno != EAGAIN)
                    throw std::runtime_error("unexpected connect failure");
                break;
            }
            m_queued.push_back(fd);
        }
    }
    ~FullListener()
    {
        for (int fd : m_queued)
            ::close(fd);
        ::close(m_listen_fd);
    }
    FullListener(FullListener const&) = delete;
    FullListener& operator=(FullListener const&) = delete;

private:
    int m_listen_fd { -1 };
    std::vector<int> m_queued;
};

class FakeDiscordServer {
public:
    // reply: bytes sent once the handshake frame has arrived; nullopt = never answer.
    FakeDiscordServer(std::string path, std::optional<std::string> reply)
        : m_path(std::move(path))
        , m_reply(std::move(reply))
    {
        m_listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(m_listen_fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) < 0 || ::listen(m_listen_fd, 4) < 0)
            throw std::runtime_error("cannot listen on " + m_path);
        m_stop_fd = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { serve(); });
    }

    FakeDiscordServer(FakeDiscordServer const&) = delete;
    FakeDiscordServer& operator=(FakeDiscordServer const&) = delete;

    ~FakeDiscordServer()
    {
        go_away();
        ::close(m_stop_fd);
    }

    // Discord quits: the connection and the listener are closed and the
    // socket file removed before this returns.
    void go_away()
    {
        if (m_thread.joinable()) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto wrote = ::write(m_stop_fd, &one, sizeof(one));
            m_thread.join();
        }
        if (m_listen_fd >= 0) {
            ::close(m_listen_fd);
            m_listen_fd = -1;
            std::filesystem::remove(m_path);
        }
    }

    // Waits until the client has sent at least `count` whole frames.
    std::vector<ReceivedFrame> wait_for_frames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return split_frames(m_received).size() >= count; });
        return split_frames(m_received);
    }

    // Waits until the client closes its end.
    bool wait_for_peer_close(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_peer_closed; });
    }

    std::string received_bytes()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

    int connection_count()
    {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }

private:
    // Returns false when told to stop.
    bool wait_readable(int fd)
    {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { m_stop_fd, POLLIN, 0 } };
        while (::poll(fds, 2, -1) < 0) { }
        return !(fds[1].revents & POLLIN);
    }

    void serve()
    {
        if (!wait_readable(m_listen_fd))
            return;
        int connection = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        {
            std::lock_guard lock(m_mutex);
            ++m_connections;
        }
        m_changed.notify_all();

        bool replied = false;
        while (wait_readable(connection)) {
            char buffer[4096];
            auto got = ::recv(connection, buffer, sizeof(buffer), 0);
            std::unique_lock lock(m_mutex);
            if (got <= 0) {
                m_peer_closed = true;
                lock.unlock();
                m_changed.notify_all();
                break;
            }
            m_received.append(buffer, static_cast<std::size_t>(got));
            bool handshake_arrived = !split_frames(m_received).empty();
            lock.unlock();
            m_changed.notify_all();
            if (!replied && handshake_arrived && m_reply) {
                replied = true;
                ::send(connection, m_reply->data(), m_reply->size(), MSG_NOSIGNAL);
            }
        }
        ::close(connection);
    }

    std::string m_path;
    std::optional<std::string> m_reply;
    int m_listen_fd { -1 };
    int m_stop_fd { -1 };
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_received;
    int m_connections { 0 };
    bool m_peer_closed { false };
};

// A folder for the sockets; short on purpose, as socket paths must fit in sun_path.
class SocketFolder : public test_support::TemporaryFolder {
public:
    SocketFolder()
        : TemporaryFolder("vdisc", "/tmp")
    {
    }
};

// A well-formed handshake answer, much like Discord's READY dispatch.
inline std::string ready_reply()
{
    auto frame = encode_frame(Opcode::Frame, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})");
    return frame.value();
}

}
