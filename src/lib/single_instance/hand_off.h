#pragma once

// The later instance's side: hand the payload to the running instance.

#include <chrono>
#include <string>
#include <string_view>

namespace velmora::single_instance {

enum class HandOffResult {
    // The running instance answered 1: the caller exits with code 0.
    HandedOff,
    // Nobody listens (a stale socket has been removed): the caller becomes
    // the first instance.
    NoInstance,
    // Someone listens but did not take the payload within the timeout, or is
    // not this user: the caller starts on its own, neither sending nor receiving.
    NoAnswer,
};

// Blocks for at most about `timeout`. Any thread; not the thread of a
// listener on the same path.
HandOffResult try_hand_off(std::string const& socket_path, std::string_view payload, std::chrono::milliseconds timeout);

}
