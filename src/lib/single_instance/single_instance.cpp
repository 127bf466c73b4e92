/*
 * Decides the start-up role. It first tries to hand the payload to a running instance, and starts
 * listening only when no instance is found at all. Every answer other than NoInstance ends the
 * decision at once, and the second round covers a bind lost to another starter.
 */
#include "src/lib/single_instance/single_instance.h"

namespace velmora::single_instance {

Startup hand_off_or_listen(std::string const& socket_path, std::string_view payload, std::chrono::milliseconds timeout,
    Listener::Callback callback, GMainContext* context)
{
    // Two rounds: a starter that loses the race to bind finds the winner listening.
    for (int round = 0; round < 2; ++round) {
        switch (try_hand_off(socket_path, payload, timeout)) {
        case HandOffResult::HandedOff:
            return { Role::HandedOff, nullptr };
        case HandOffResult::Busy:
            return { Role::FirstIsBusy, nullptr };
        case HandOffResult::NoAnswer:
            return { Role::Independent, nullptr };
        case HandOffResult::TooLong:
            return { Role::PayloadTooLong, nullptr };
        case HandOffResult::NoInstance:
            break;
        }
        // Reached only on NoInstance; when starting fails, the next round tries the hand-off
        // again, so a process that bound first is found.
        auto listener = Listener::start(socket_path, callback, context);
        if (!listener.is_error())
            return { Role::First, listener.release_value() };
    }
    return { Role::Independent, nullptr };
}

}
