#include <shell/serial_lanes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using shell::SerialLanes;

// Drains wait here until the test runs them, in the order it chooses.
struct HeldStarts {
    std::vector<SerialLanes::Work> pending;
    SerialLanes::Start start()
    {
        return [this](SerialLanes::Work work) { pending.push_back(std::move(work)); };
    }
};

TEST(SerialLanes, OneDrainPerBusyKeyRunningItsWorkInOrder)
{
    HeldStarts starts;
    SerialLanes lanes(starts.start());
    std::vector<std::string> ran;
    // A busy key takes work behind its lane; only an idle key starts a drain.
    struct Step {
        char const* key;
        char const* name;
        size_t drains_after;
    };
    Step const steps[] = {
        { "a.json", "write a", 1 },
        { "a.json", "read a", 1 },
        { "b.json", "read b", 2 },
        { "a.json", "write a again", 2 },
        { "b.json", "write b", 2 },
    };
    for (auto const& step : steps) {
        lanes.submit(step.key, [&ran, name = std::string(step.name)] { ran.push_back(name); });
        EXPECT_EQ(starts.pending.size(), step.drains_after) << step.name;
    }
    EXPECT_EQ(lanes.busy_lanes(), 2u);
    // b's drain runs first: the other key's order does not depend on it.
    starts.pending[1]();
    starts.pending[0]();
    EXPECT_EQ(ran, (std::vector<std::string> { "read b", "write b", "write a", "read a", "write a again" }));
    EXPECT_EQ(lanes.busy_lanes(), 0u);

    // An emptied lane starts afresh.
    lanes.submit("a.json", [&ran] { ran.push_back("later"); });
    ASSERT_EQ(starts.pending.size(), 3u);
    starts.pending[2]();
    EXPECT_EQ(ran.back(), "later");
}

TEST(SerialLanes, WorkQueuedWhileItsLaneRunsWaitsBehindAndFailingWorkDoesNotStopTheLane)
{
    HeldStarts starts;
    SerialLanes lanes(starts.start());
    std::vector<int> ran;
    lanes.submit("a", [&] {
        ran.push_back(1);
        lanes.submit("a", [&] { ran.push_back(3); });
        throw std::runtime_error("broken");
    });
    lanes.submit("a", [&] { ran.push_back(2); });
    ASSERT_EQ(starts.pending.size(), 1u);
    starts.pending[0]();
    EXPECT_EQ(starts.pending.size(), 1u);
    EXPECT_EQ(ran, (std::vector<int> { 1, 2, 3 }));
}

TEST(SerialLanes, RealThreadsKeepEachKeysOrderAndABlockedKeyHoldsNoOther)
{
    std::vector<std::thread> threads;
    std::mutex threads_lock;
    SerialLanes lanes([&](SerialLanes::Work work) {
        std::lock_guard lock(threads_lock);
        threads.emplace_back(std::move(work));
    });

    std::mutex gate_lock;
    std::condition_variable gate;
    bool open = false;
    lanes.submit("held", [&] {
        std::unique_lock lock(gate_lock);
        gate.wait(lock, [&] { return open; });
    });

    // Four submitting threads, each its own keys' writes and reads, crossing.
    constexpr int per_key = 1000;
    std::mutex seen_lock;
    std::map<std::string, std::vector<int>> seen;
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < per_key; ++i) {
                for (auto const& key : { std::to_string(t) + "a", std::to_string(t) + "b" }) {
                    lanes.submit(key, [&, key, i] {
                        std::lock_guard lock(seen_lock);
                        seen[key].push_back(i);
                    });
                }
            }
        });
    }
    for (auto& submitter : submitters)
        submitter.join();

    // The other keys finish while "held" still waits.
    while (lanes.busy_lanes() > 1)
        std::this_thread::yield();
    {
        std::lock_guard lock(gate_lock);
        open = true;
    }
    gate.notify_all();
    while (lanes.busy_lanes() > 0)
        std::this_thread::yield();
    {
        std::lock_guard lock(threads_lock);
        for (auto& thread : threads)
            thread.join();
    }

    ASSERT_EQ(seen.size(), 8u);
    for (auto const& [key, order] : seen) {
        ASSERT_EQ(order.size(), size_t(per_key)) << key;
        for (int i = 0; i < per_key; ++i)
            ASSERT_EQ(order[i], i) << key;
    }
}

}
