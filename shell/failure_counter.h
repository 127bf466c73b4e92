#pragma once

// Counts failures that come close together: a web process that dies as soon
// as it starts must end the program instead of coming back for ever.

#include <chrono>
#include <deque>

namespace shell {

class FailureCounter {
public:
    using Clock = std::chrono::steady_clock;

    FailureCounter(int limit, Clock::duration window)
        : m_limit(limit)
        , m_window(window)
    {
    }

    // Main thread. Records a failure at `now`; true once `limit` failures fall
    // within one window, the last one included.
    bool record(Clock::time_point now)
    {
        m_failures.push_back(now);
        while (!m_failures.empty() && now - m_failures.front() >= m_window)
            m_failures.pop_front();
        return static_cast<int>(m_failures.size()) >= m_limit;
    }

private:
    int m_limit;
    Clock::duration m_window;
    std::deque<Clock::time_point> m_failures;
};

}
