#pragma once

// Client side of Discord's local IPC over the Unix-domain sockets
// discord-ipc-0 .. discord-ipc-9 that the desktop client listens on.

#include "frame.h"
#include <base/error_or.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::discord {

inline constexpr int ipc_socket_count = 10;

struct SocketFolderEnvironment {
    char const* xdg_runtime_dir { nullptr };
    char const* tmpdir { nullptr };
    char const* tmp { nullptr };
    char const* temp { nullptr };
};

// The first of the variables that is set and not empty, else "/tmp".
std::string ipc_socket_folder(SocketFolderEnvironment const&);
SocketFolderEnvironment socket_folder_environment_from_process();
std::string ipc_socket_path(std::string_view folder, int index);

struct ConnectOptions {
    std::string socket_folder;
    // Discord's reply is a small object; a longer one is refused, not buffered.
    std::size_t max_reply_length { 64 * 1024 };
    // Connecting runs before the window exists: a silent peer must not hold
    // start-up for ever.
    std::chrono::milliseconds reply_timeout { 3000 };
};

inline constexpr std::chrono::milliseconds write_drain_wait { 100 };

class DiscordIpcClient {
public:
    // Tries the ten sockets in order, keeps the first that accepts and whose
    // listener runs as this user, sends the handshake and reads one reply.
    // Blocks for at most the reply timeout after the socket opens. Any
    // thread; the result owns the socket.
    static base::ErrorOr<DiscordIpcClient> connect(std::string_view client_id, ConnectOptions const&);

    DiscordIpcClient(DiscordIpcClient&&) noexcept;
    DiscordIpcClient& operator=(DiscordIpcClient&&) noexcept;
    DiscordIpcClient(DiscordIpcClient const&) = delete;
    DiscordIpcClient& operator=(DiscordIpcClient const&) = delete;
    ~DiscordIpcClient();

    // Sends one set-activity frame; Discord's answer is not read. A failed
    // write leaves the socket in place, so later calls fail the same way.
    // Never blocks for long: a socket that does not drain within
    // `write_drain_wait` fails the call with the system's text.
    // Not thread-safe: callers serialise (DiscordRPC holds the lock).
    base::ErrorOr<void> set_activity(Activity const&);

private:
    explicit DiscordIpcClient(int fd)
        : m_fd(fd)
    {
    }

    base::ErrorOr<void> write_frame(Opcode, std::string_view payload);

    int m_fd { -1 };
    // The part of a frame a Discord that stopped reading did not take; it
    // goes out before any later frame, so frames stay whole on the socket.
    std::string m_unsent;
    // The last wait for the socket to drain ran out.
    bool m_stalled { false };
};

}
