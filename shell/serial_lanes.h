#pragma once

// Work queued under one key runs one piece at a time, in the order it was
// queued; work under different keys may run side by side. A read queued after
// a write of the same file so sees the write, without either holding the
// thread that queued them.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace shell {

class SerialLanes {
public:
    using Work = std::function<void()>;
    // Runs a lane's drain somewhere else (a thread pool); it may block.
    using Start = std::function<void(Work)>;

    explicit SerialLanes(Start start)
        : m_start(std::move(start))
    {
    }

    // Any thread. A key whose lane is idle gets a drain of its own; a busy
    // lane takes the work behind what it holds.
    void submit(std::string const& key, Work work)
    {
        {
            std::lock_guard lock(m_lock);
            auto [lane, idle] = m_lanes.try_emplace(key);
            lane->second.push_back(std::move(work));
            if (!idle)
                return;
        }
        m_start([this, key] { drain(key); });
    }

    // Any thread. Keys with work queued or running.
    size_t busy_lanes() const
    {
        std::lock_guard lock(m_lock);
        return m_lanes.size();
    }

private:
    // The lane stays in the table while its work runs, so that work queued
    // meanwhile waits behind it rather than starting a second drain.
    void drain(std::string const& key)
    {
        for (;;) {
            Work work;
            {
                std::lock_guard lock(m_lock);
                auto lane = m_lanes.find(key);
                if (lane->second.empty()) {
                    m_lanes.erase(lane);
                    return;
                }
                work = std::move(lane->second.front());
                lane->second.pop_front();
            }
            try {
                work();
            } catch (...) {
                // The work answers its caller itself; the lane goes on.
            }
        }
    }

    Start m_start;
    mutable std::mutex m_lock;
    std::unordered_map<std::string, std::deque<Work>> m_lanes;
};

}
