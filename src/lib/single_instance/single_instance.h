#pragma once

// One instance per user: the start-up decision between handing off to the
// running instance, becoming it, or running on its own.

#include "src/lib/single_instance/hand_off.h"
#include "src/lib/single_instance/listener.h"
#include "src/lib/single_instance/payload.h"
#include "src/lib/single_instance/socket_path.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::single_instance {

// Long enough for a main loop held up by a slow synchronous command.
inline constexpr std::chrono::milliseconds default_hand_off_timeout { 10000 };

enum class Role {
    // The payload reached the running instance: exit with code 0.
    HandedOff,
    // This process is the first instance; `listener` receives hand-offs.
    First,
    // Someone holds the socket but did not answer: run without hand-offs.
    Independent,
};

struct Startup {
    Role role { Role::Independent };
    std::unique_ptr<Listener> listener;
};

// Main thread, before any window exists. Tries the hand-off; when nobody
// listens, starts the listener (with `callback`), and when another process won
// that race, hands off to it instead.
Startup hand_off_or_listen(std::string const& socket_path, std::string_view payload, std::chrono::milliseconds timeout,
    Listener::Callback callback, GMainContext* context = nullptr);

}
