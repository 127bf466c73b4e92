#include "ipc_client.h"

#include <base/os_error.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::discord {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd { -1 };
};

// An opened stream socket, or an error text (dropped by the caller: any
// failure just moves on to the next socket).
base::ErrorOr<int> open_socket(std::string const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return base::Error::from("socket path is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // Non-blocking only while connecting: a listener whose backlog is full
    // (a hung Discord) is skipped instead of holding start-up.
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return base::Error::from_os_error(errno);
    while (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&address), sizeof(address)) < 0) {
        if (errno != EINTR)
            return base::Error::from_os_error(errno);
    }
    // Presence names what the user watches: it goes only to a Discord of this
    // user, never to another local user listening on the same name.
    ucred peer {};
    socklen_t peer_size = sizeof(peer);
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0)
        return base::Error::from_os_error(errno);
    if (peer.uid != ::getuid())
        return base::Error::from("the socket belongs to another user");
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
        return base::Error::from_os_error(errno);
    return fd.release();
}

using Clock = std::chrono::steady_clock;

// Fills the buffer whole, or fails once the deadline passes.
base::ErrorOr<void> read_exact(int fd, std::uint8_t* buffer, std::size_t size, Clock::time_point deadline)
{
    std::size_t filled = 0;
    while (filled < size) {
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0)
            return base::Error::from("Discord did not answer the handshake in time");
        pollfd waiting { fd, POLLIN, 0 };
        int ready = ::poll(&waiting, 1, static_cast<int>(remaining));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return base::Error::from_os_error(errno);
        }
        if (ready == 0)
            continue;
        auto got = ::recv(fd, buffer + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return base::Error::from_os_error(errno);
        }
        if (got == 0)
            return base::Error::from("Discord closed the IPC socket");
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

// Sends the pieces in order without blocking, waiting for the socket to drain
// until `deadline`; answers how much of them went out, or the failure and how
// much went out before it.
struct Sent {
    std::size_t bytes { 0 };
    int error { 0 };
};

Sent send_pieces(int fd, std::initializer_list<std::string_view> pieces, Clock::time_point deadline)
{
    Sent sent;
    for (auto piece : pieces) {
        while (!piece.empty()) {
            // MSG_NOSIGNAL: a peer that went away gives EPIPE, not a SIGPIPE death.
            auto wrote = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote >= 0) {
                sent.bytes += static_cast<std::size_t>(wrote);
                piece.remove_prefix(static_cast<std::size_t>(wrote));
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                sent.error = errno;
                return sent;
            }
            auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd waiting { fd, POLLOUT, 0 };
            if (remaining <= 0 || ::poll(&waiting, 1, static_cast<int>(remaining)) == 0) {
                sent.error = EAGAIN;
                return sent;
            }
        }
    }
    return sent;
}

base::ErrorOr<void> read_handshake_reply(int fd, ConnectOptions const& options)
{
    auto deadline = Clock::now() + options.reply_timeout;
    FrameHeaderBytes header_bytes {};
    if (auto read = read_exact(fd, header_bytes.data(), header_bytes.size(), deadline); read.is_error())
        return read.error();
    auto header = decode_frame_header(header_bytes);
    if (header.length > options.max_reply_length)
        return base::Error::from("Discord's handshake reply is too long");

    std::vector<std::uint8_t> payload(header.length);
    if (auto read = read_exact(fd, payload.data(), payload.size(), deadline); read.is_error())
        return read.error();
    std::string_view text(reinterpret_cast<char const*>(payload.data()), payload.size());
    if (auto fault = json_payload_fault(text))
        return base::Error::from("Discord's handshake reply " + *fault);
    return {};
}

}

std::string ipc_socket_folder(SocketFolderEnvironment const& environment)
{
    for (char const* value : { environment.xdg_runtime_dir, environment.tmpdir, environment.tmp, environment.temp }) {
        if (value && *value)
            return value;
    }
    return "/tmp";
}

SocketFolderEnvironment socket_folder_environment_from_process()
{
    return { std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), std::getenv("TMP"), std::getenv("TEMP") };
}

std::string ipc_socket_path(std::string_view folder, int index)
{
    std::string path(folder);
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path + "discord-ipc-" + std::to_string(index);
}

base::ErrorOr<DiscordIpcClient> DiscordIpcClient::connect(std::string_view client_id, ConnectOptions const& options)
{
    int fd = -1;
    for (int index = 0; index < ipc_socket_count && fd < 0; ++index) {
        auto opened = open_socket(ipc_socket_path(options.socket_folder, index));
        if (!opened.is_error())
            fd = opened.value();
    }
    if (fd < 0)
        return base::Error::from("Couldn't connect to the Discord IPC socket");

    // From here on the client owns the socket and closes it on failure.
    DiscordIpcClient client(fd);
    if (auto wrote = client.write_frame(Opcode::Handshake, handshake_payload(client_id)); wrote.is_error())
        return wrote.error();
    if (auto reply = read_handshake_reply(fd, options); reply.is_error())
        return reply.error();
    return client;
}

DiscordIpcClient::DiscordIpcClient(DiscordIpcClient&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_unsent(std::move(other.m_unsent))
    , m_stalled(other.m_stalled)
{
}

DiscordIpcClient& DiscordIpcClient::operator=(DiscordIpcClient&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_unsent = std::move(other.m_unsent);
        m_stalled = other.m_stalled;
    }
    return *this;
}

DiscordIpcClient::~DiscordIpcClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

base::ErrorOr<void> DiscordIpcClient::set_activity(Activity const& activity)
{
    auto nonce = fresh_nonce();
    if (nonce.is_error())
        return nonce.error();
    return write_frame(Opcode::Frame, set_activity_payload(activity, static_cast<long>(::getpid()), nonce.value()));
}

base::ErrorOr<void> DiscordIpcClient::write_frame(Opcode opcode, std::string_view payload)
{
    if (m_fd < 0)
        return base::Error::from("Couldn't retrieve the Discord IPC socket");
    // A Discord that did not drain during the last wait gets no new one until
    // it takes something: every call stays short however long it is stuck.
    auto deadline = m_stalled ? Clock::now() : Clock::now() + write_drain_wait;
    if (!m_unsent.empty()) {
        auto sent = send_pieces(m_fd, { std::string_view(m_unsent) }, deadline);
        m_unsent.erase(0, sent.bytes);
        if (sent.bytes > 0)
            m_stalled = false;
        if (sent.error != 0) {
            m_stalled = sent.error == EAGAIN;
            return base::Error::from_os_error(sent.error);
        }
    }
    auto header = encode_frame_header(opcode, payload.size());
    if (header.is_error())
        return header.error();
    std::string_view header_bytes(reinterpret_cast<char const*>(header.value().data()), header.value().size());
    auto sent = send_pieces(m_fd, { header_bytes, payload }, deadline);
    if (sent.bytes > 0)
        m_stalled = false;
    if (sent.error == 0)
        return {};
    m_stalled = sent.error == EAGAIN;
    // Half a frame would garble every later one: keep the rest for next time.
    if (sent.bytes > 0) {
        std::string rest;
        rest.append(header_bytes.substr(std::min(sent.bytes, header_bytes.size())));
        rest.append(payload.substr(sent.bytes > header_bytes.size() ? sent.bytes - header_bytes.size() : 0));
        m_unsent = std::move(rest);
    }
    return base::Error::from_os_error(sent.error);
}

}
