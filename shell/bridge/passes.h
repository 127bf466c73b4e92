#pragma once

// Calls whose long text travels as the body of a request of the
// application's scheme, made by whoever the page hands the pass to (its
// worker), and answered to that request. Script messages are copied whole on
// the page's thread, so a 16 MiB text held it for a long frame even in
// pieces; a worker cannot post script messages, but it can fetch. The page
// opens the call with a script message, in its place among its calls, and
// gets a pass: one use, for that call only, for a short while, and only for
// the page that opened it.

#include <base/error_or.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace shell {

namespace passes {

struct Limits {
    // Calls open at once: the page writes or reads each cache file one at a time.
    std::size_t open { 16 };
    // A pass not used by then ends its call. The worker fetches at once.
    std::chrono::steady_clock::duration idle { std::chrono::minutes(1) };
    // The longest body taken: the engine's longest text, as UTF-8 bytes of the
    // texts a page writes (as for texts in pieces).
    std::size_t body_bytes { std::size_t(1) << 30 };
};

inline constexpr char too_many[] = "invalid args: too many IPC calls wait for their pass";
inline constexpr char expired[] = "the IPC call's pass was not used in time";
inline constexpr char too_large[] = "invalid args: the IPC call's body passes its bound";

}

// Main thread only. `Call` is what runs once its pass is used.
template<typename Call>
class Passes {
public:
    using Clock = std::chrono::steady_clock;

    explicit Passes(passes::Limits limits = {})
        : m_limits(limits)
    {
    }

    passes::Limits const& limits() const { return m_limits; }

    // Holds `call` under `pass` (a fresh random text) for the page `page`.
    // The error text when too many are open; `call` is then not taken.
    base::ErrorOr<void> open(std::string pass, std::uint64_t page, Call&& call, Clock::time_point now)
    {
        if (pass.empty() || m_calls.contains(pass))
            return base::Error::from(passes::too_many);
        if (m_calls.size() >= m_limits.open)
            return base::Error::from(passes::too_many);
        m_calls.emplace(std::move(pass), Entry { page, now + m_limits.idle, std::move(call) });
        return {};
    }

    // The call of `pass`, once: a pass that is unknown, used, expired or of
    // another page gives nothing (and one of another page is dropped).
    std::optional<Call> take(std::string const& pass, std::uint64_t page, Clock::time_point now)
    {
        auto found = m_calls.find(pass);
        if (found == m_calls.end())
            return std::nullopt;
        Entry entry = std::move(found->second);
        m_calls.erase(found);
        if (entry.page != page || now >= entry.until)
            return std::nullopt;
        return std::move(entry.call);
    }

    // The calls whose passes were not used in time.
    std::vector<Call> expire(Clock::time_point now)
    {
        std::vector<Call> ended;
        for (auto it = m_calls.begin(); it != m_calls.end();) {
            if (now < it->second.until) {
                ++it;
                continue;
            }
            ended.push_back(std::move(it->second.call));
            it = m_calls.erase(it);
        }
        return ended;
    }

    // A new page: every open call ends.
    std::vector<Call> clear()
    {
        std::vector<Call> ended;
        for (auto& [pass, entry] : m_calls)
            ended.push_back(std::move(entry.call));
        m_calls.clear();
        return ended;
    }

    std::size_t open_calls() const { return m_calls.size(); }

private:
    struct Entry {
        std::uint64_t page;
        Clock::time_point until;
        Call call;
    };
    passes::Limits m_limits;
    std::unordered_map<std::string, Entry> m_calls;
};

}
