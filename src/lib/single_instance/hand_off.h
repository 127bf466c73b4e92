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
    // This user's running instance took the connection (or holds it queued)
    // but did not answer within the timeout: its main thread is busy. The
    // payload may be with it already and is handled once it resumes, so the
    // caller must not start a window of its own.
    Busy,
    // Someone listens but is not this user, or closed the connection without
    // an answer: the caller starts on its own, neither sending nor receiving.
    NoAnswer,
    // This user's running instance listens, but the payload is longer than
    // it takes (`max_payload_bytes`): nothing was sent, and the caller must
    // not start a window of its own.
    TooLong,
};

// Blocks for at most about `timeout`. Any thread; not the thread of a
// listener on the same path.
HandOffResult try_hand_off(std::string const& socket_path, std::string_view payload, std::chrono::milliseconds timeout);

}
