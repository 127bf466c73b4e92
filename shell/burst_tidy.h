#pragma once

// Decides when memory a burst of page traffic left behind goes back to the
// system. Thousands of answers and messages leave freed pages in the C heap,
// which keeps them until told; an idle page asks for nothing, so nothing
// tells it. Once a burst has been quiet a while, the shell trims its heap,
// once per burst.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace shell {

class BurstTidy {
public:
    using Clock = std::chrono::steady_clock;
    enum class Check {
        Wait,
        Tidy,
    };

    BurstTidy(std::uint64_t burst, Clock::duration quiet)
        : m_burst(burst)
        , m_quiet(quiet)
    {
    }

    // Main thread. Records one answer or message at `now`; true when a burst
    // has just begun and the caller should start checking.
    bool note(Clock::time_point now)
    {
        ++m_work;
        m_last = now;
        if (m_checking || m_work < m_burst)
            return false;
        m_checking = true;
        return true;
    }

    // Main thread. Records work that leaves as much behind as a whole burst
    // (a text of MiBs); true when the caller should start checking.
    bool note_large(Clock::time_point now)
    {
        m_work = std::max(m_work, m_burst);
        return note(now);
    }

    // Main thread, while checking: Tidy once the burst has been quiet long
    // enough (and ends the checks), else Wait.
    Check check(Clock::time_point now)
    {
        if (now - m_last < m_quiet)
            return Check::Wait;
        m_work = 0;
        m_checking = false;
        return Check::Tidy;
    }

private:
    std::uint64_t m_burst;
    Clock::duration m_quiet;
    std::uint64_t m_work { 0 };
    Clock::time_point m_last {};
    bool m_checking { false };
};

}
