#pragma once

// Work queued under one key runs one piece at a time, in the order it was
// queued; work under different keys may run side by side. A read queued after
// a write of the same file so sees the write, without either holding the
// thread that queued them.

#include <cstdint>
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

    // A place in a lane for work not known yet (a call whose arguments are
    // still coming): the work queued behind it waits until it is filled. A
    // place dropped unfilled lets its lane go on. The lanes outlive it.
    class Place {
    public:
        Place() = default;
        Place(Place&& other) noexcept
            : m_lanes(std::exchange(other.m_lanes, nullptr))
            , m_key(std::move(other.m_key))
            , m_ticket(other.m_ticket)
        {
        }
        Place& operator=(Place&&) = delete;
        Place(Place const&) = delete;
        ~Place() { fill({}); }

        // Any thread; the first fill counts.
        void fill(Work work)
        {
            if (auto* lanes = std::exchange(m_lanes, nullptr))
                lanes->fill(m_key, m_ticket, std::move(work));
        }

    private:
        friend class SerialLanes;
        Place(SerialLanes* lanes, std::string key, std::uint64_t ticket)
            : m_lanes(lanes)
            , m_key(std::move(key))
            , m_ticket(ticket)
        {
        }

        SerialLanes* m_lanes { nullptr };
        std::string m_key;
        std::uint64_t m_ticket { 0 };
    };

    // Any thread. A key whose lane is idle gets a drain of its own; a busy
    // lane takes the work behind what it holds.
    void submit(std::string const& key, Work work)
    {
        {
            std::lock_guard lock(m_lock);
            auto [lane, idle] = m_lanes.try_emplace(key);
            lane->second.entries.push_back({ std::move(work), 0 });
            if (!idle)
                return;
        }
        m_start([this, key] { drain(key); });
    }

    // Any thread. Keeps the next place of `key`'s lane.
    Place keep_place(std::string const& key)
    {
        std::lock_guard lock(m_lock);
        auto [lane, idle] = m_lanes.try_emplace(key);
        auto ticket = m_next_ticket++;
        lane->second.entries.push_back({ {}, ticket });
        // A lane that was idle has no drain to stop at the place.
        if (idle)
            lane->second.parked = true;
        return Place(this, key, ticket);
    }

    // Any thread. Keys with work queued, running or waiting at a place.
    size_t busy_lanes() const
    {
        std::lock_guard lock(m_lock);
        return m_lanes.size();
    }

private:
    struct Entry {
        Work work;
        std::uint64_t ticket; // of the place it keeps, until filled; 0 once work
    };
    struct Lane {
        std::deque<Entry> entries;
        bool parked { false }; // its drain stopped at an unfilled place
    };

    // The lane stays in the table while its work runs, and while it waits at
    // a place, so that work queued meanwhile waits behind it rather than
    // starting a second drain.
    void drain(std::string const& key)
    {
        for (;;) {
            Work work;
            {
                std::lock_guard lock(m_lock);
                auto lane = m_lanes.find(key);
                auto& entries = lane->second.entries;
                if (entries.empty()) {
                    m_lanes.erase(lane);
                    return;
                }
                if (entries.front().ticket) {
                    lane->second.parked = true;
                    return;
                }
                work = std::move(entries.front().work);
                entries.pop_front();
            }
            if (!work)
                continue;
            try {
                work();
            } catch (...) {
                // The work answers its caller itself; the lane goes on.
            }
        }
    }

    void fill(std::string const& key, std::uint64_t ticket, Work work)
    {
        {
            std::lock_guard lock(m_lock);
            auto lane = m_lanes.find(key);
            if (lane == m_lanes.end())
                return;
            auto& entries = lane->second.entries;
            for (auto& entry : entries) {
                if (entry.ticket == ticket) {
                    entry = { std::move(work), 0 };
                    break;
                }
            }
            if (!lane->second.parked || entries.front().ticket)
                return;
            lane->second.parked = false;
        }
        m_start([this, key] { drain(key); });
    }

    Start m_start;
    mutable std::mutex m_lock;
    std::unordered_map<std::string, Lane> m_lanes;
    std::uint64_t m_next_ticket { 1 };
};

}
