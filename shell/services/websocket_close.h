#pragma once

// What a close frame from the peer means. libsoup answers every code it does
// not know with 1002, a protocol error, though many are registered ones a
// server may send (1012 "service restart", an application's 4404); such a
// close is still a close.

#include <optional>

namespace shell {

// Any thread. The protocol's own codes and those registered for libraries
// and applications.
constexpr bool is_registered_close_code(unsigned code)
{
    return (code >= 1000 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// Any thread. The codes libsoup takes and echoes itself, so a protocol error
// reported beside one of them is a real fault (a reason that is not UTF-8).
constexpr bool close_code_echoed_by_library(unsigned code)
{
    switch (code) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1011:
        return true;
    default:
        return code >= 3000 && code <= 4999;
    }
}

// Any thread. After libsoup refused the peer's close code: the code to answer
// with (a normal close), or nothing when the close really was faulty.
constexpr std::optional<unsigned> answer_to_refused_close(unsigned peer_code)
{
    if (!is_registered_close_code(peer_code) || close_code_echoed_by_library(peer_code))
        return std::nullopt;
    return 1000u;
}

}
