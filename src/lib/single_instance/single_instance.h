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

// A live first instance is never replaced: a second window would act on the
// link as well once the first resumes. Five minutes outlast any slow command
// or stall of its main loop; a first instance still silent then is hung, and
// the later one ends without a window, leaving the link with it.
inline constexpr std::chrono::milliseconds default_hand_off_timeout { 5 * 60 * 1000 };

enum class Role {
    // The payload reached the running instance: exit with code 0.
    HandedOff,
    // This process is the first instance; `listener` receives hand-offs.
    First,
    // This user's running instance did not answer within the timeout: exit
    // without a window (see `HandOffResult::Busy`).
    FirstIsBusy,
    // Someone else holds the socket, or it refused the payload: run without
    // hand-offs.
    Independent,
    // This user's running instance listens, but the payload is too long to
    // hand over: exit without a window (see `HandOffResult::TooLong`).
    PayloadTooLong,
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
