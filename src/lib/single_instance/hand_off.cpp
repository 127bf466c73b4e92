/*
 * Connects to the running instance's Unix socket, sends the payload as one tagged, length-prefixed
 * message, and waits for a four-byte answer, all against a single deadline set at the start. The
 * socket is non-blocking: a connect that would block sleeps and retries, while send and recv poll
 * through wait_for until remaining_ms reaches zero. Each outcome maps to a HandOffResult: a
 * missing or refused socket means NoInstance, the deadline passing while the peer holds the
 * connection means Busy, and a wrong peer user, another error or a wrong answer means NoAnswer.
 */
#include "src/lib/single_instance/hand_off.h"

#include "src/lib/single_instance/payload.h"
#include "src/lib/single_instance/socket_util.h"

#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace velmora::single_instance {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 so poll never gets a negative (infinite) timeout; a deadline 2.7 ms away gives 2
// because duration_cast truncates.
int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_for(int fd, short events, Clock::time_point deadline)
{
    while (true) {
        pollfd entry { fd, events, 0 };
        // Retrying after EINTR uses only the time then left, so signals do not stretch the total
        // wait.
        int ready = poll(&entry, 1, remaining_ms(deadline));
        // A ready count above zero also covers hang-up or error, which the caller's next send or
        // recv then reports.
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

}

HandOffResult try_hand_off(std::string const& socket_path, std::string_view payload, std::chrono::milliseconds timeout)
{
    // One deadline covers connect, send and receive together.
    auto const deadline = Clock::now() + timeout;
    auto address = detail::unix_address(socket_path);
    if (address.is_error())
        return HandOffResult::NoAnswer;
    detail::Fd fd { socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) };
    if (fd.get() < 0)
        return HandOffResult::NoAnswer;

    // A full backlog refuses a non-blocking connect with EAGAIN; try again
    // until the deadline.
    while (connect(fd.get(), reinterpret_cast<sockaddr const*>(&address.value()), sizeof(sockaddr_un)) != 0) {
        if (errno == EINTR)
            continue;
        // No file at the path: nobody has ever bound it.
        if (errno == ENOENT)
            return HandOffResult::NoInstance;
        if (errno == ECONNREFUSED) {
            // A socket file with nobody listening; it is cleared so this launch can bind the path
            // itself.
            detail::remove_if_stale(socket_path);
            return HandOffResult::NoInstance;
        }
        if (errno != EAGAIN)
            return HandOffResult::NoAnswer;
        // A full backlog is a live instance that does not accept.
        if (remaining_ms(deadline) == 0)
            return HandOffResult::Busy;
        // EAGAIN on connect gives nothing to poll for, so retry after a fixed 10 ms sleep; the
        // deadline check comes first, so the overrun is at most about one step.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The payload can carry sign-in tokens: it goes only to this user's own process.
    if (!detail::peer_is_this_user(fd.get()))
        return HandOffResult::NoAnswer;
    // The running instance would drop it unanswered, and this launch would
    // then open a second window.
    if (payload.size() > max_payload_bytes)
        return HandOffResult::TooLong;

    // Tag, length and payload, the frame MessageReader::feed splits on the listener side.
    std::string const message = encode_message(hand_off_tag, payload);
    size_t sent = 0;
    while (sent < message.size()) {
        // Partial sends are normal for large payloads; MSG_NOSIGNAL makes a closed peer an error
        // instead of SIGPIPE, and a zero return ends in NoAnswer.
        ssize_t n = send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (!wait_for(fd.get(), POLLOUT, deadline))
                return HandOffResult::Busy;
            continue;
        }
        return HandOffResult::NoAnswer;
    }

    std::string answer;
    while (answer.size() < 4) {
        char buffer[4];
        // Asking for at most 4 - answer.size() bytes never reads past the answer, even when it
        // arrives split.
        ssize_t n = recv(fd.get(), buffer, 4 - answer.size(), 0);
        if (n > 0) {
            answer.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (!wait_for(fd.get(), POLLIN, deadline))
                return HandOffResult::Busy;
            continue;
        }
        // Closed unanswered: the instance refused the payload.
        return HandOffResult::NoAnswer;
    }
    // Any other four bytes count as NoAnswer.
    return answer == encode_u32(hand_off_answer) ? HandOffResult::HandedOff : HandOffResult::NoAnswer;
}

}
