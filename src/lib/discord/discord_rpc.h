#pragma once

// Discord presence as the program uses it: one connection made at start-up,
// then update_rich_presence for each activity the page reports.

#include "src/lib/discord/ipc_client.h"
#include <base/error_or.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velmora::discord {

// Shared state for the whole run. Holds a client only when the start-up
// connection, handshake included, succeeded; it is never refilled.
struct DiscordRPC {
    explicit DiscordRPC(std::optional<DiscordIpcClient> connected)
        : client(std::move(connected))
    {
    }

    std::mutex mutex;
    // Set when a holder failed while holding the lock.
    bool poisoned { false };
    std::optional<DiscordIpcClient> client;
};

// Connects once to the socket folder of the environment with the program's
// application id; any failure gives an empty state and is not reported.
// Main thread, before the shell is built; blocks for at most a few seconds.
DiscordRPC connect_discord_at_startup();

// Body of the native command update_rich_presence. Any thread; calls are
// serialised by the state's lock.
base::ErrorOr<void> update_rich_presence(DiscordRPC&, std::string const& details, std::string const& state_text, std::string const& large_image);

}
