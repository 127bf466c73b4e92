/*
 * Tests SerialLanes with drains held back, so each test runs them when and in the order it
 * chooses, then once with real threads. They check that each key keeps its order, that only an
 * idle key starts a drain, that thrown work does not stop a lane, and how kept places hold and
 * free their lane. busy_lanes, the count of keys still in the table, shows a lane parked or
 * erased.
 */
#include <shell/serial_lanes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using shell::SerialLanes;

// Drains wait here until the test runs them, in the order it chooses.
struct HeldStarts {
    // Running pending[i] runs that drain on the test's thread, to its end or its first unfilled
    // place.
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
        // write a starts drain 1, read a joins that busy lane, read b starts drain 2, and the last
        // two join existing lanes.
        EXPECT_EQ(starts.pending.size(), step.drains_after) << step.name;
    }
    EXPECT_EQ(lanes.busy_lanes(), 2u);
    // b's drain runs first: the other key's order does not depend on it.
    starts.pending[1]();
    // a's single drain runs its three entries in order and erases the lane once empty.
    starts.pending[0]();
    EXPECT_EQ(ran, (std::vector<std::string> { "read b", "write b", "write a", "read a", "write a again" }));
    EXPECT_EQ(lanes.busy_lanes(), 0u);

    // An emptied lane starts afresh.
    lanes.submit("a.json", [&ran] { ran.push_back("later"); });
    // The erase left a idle, so this submit started a third drain.
    ASSERT_EQ(starts.pending.size(), 3u);
    starts.pending[2]();
    EXPECT_EQ(ran.back(), "later");
}

TEST(SerialLanes, WorkQueuedWhileItsLaneRunsWaitsBehindAndFailingWorkDoesNotStopTheLane)
{
    HeldStarts starts;
    SerialLanes lanes(starts.start());
    std::vector<int> ran;
    // This work queues 3 while its lane runs, then throws; drain catches it and takes 2 and 3 in
    // the same pass.
    lanes.submit("a", [&] {
        ran.push_back(1);
        lanes.submit("a", [&] { ran.push_back(3); });
        throw std::runtime_error("broken");
    });
    lanes.submit("a", [&] { ran.push_back(2); });
    ASSERT_EQ(starts.pending.size(), 1u);
    starts.pending[0]();
    // No second drain: the inner submit found a still in the table.
    EXPECT_EQ(starts.pending.size(), 1u);
    EXPECT_EQ(ran, (std::vector<int> { 1, 2, 3 }));
}

// A call whose text is still coming keeps its place: what is queued behind
// it on its key waits until it is filled, or dropped unfilled.
TEST(SerialLanes, AKeptPlaceHoldsBackItsKeyOnlyUntilFilledOrDropped)
{
    struct Case {
        char const* name;
        bool idle_before; // nothing ran on the key when the place was kept
        bool fill;        // filled, or dropped unfilled
        std::vector<std::string> ran;
    };
    Case const cases[] = {
        { "filled in an idle lane", true, true, { "long write", "read after" } },
        { "dropped in an idle lane", true, false, { "read after" } },
        { "filled behind running work", false, true, { "write before", "long write", "read after" } },
        { "dropped behind running work", false, false, { "write before", "read after" } },
    };
    for (auto const& c : cases) {
        HeldStarts starts;
        SerialLanes lanes(starts.start());
        std::vector<std::string> ran;
        auto work = [&ran](char const* name) { return [&ran, name] { ran.push_back(name); }; };
        if (!c.idle_before)
            lanes.submit("a.json", work("write before"));
        // On an idle key keep_place parks the lane and starts nothing, so "read after" only joins
        // it; otherwise a's drain runs "write before" and then parks at the place.
        auto place = std::make_unique<SerialLanes::Place>(lanes.keep_place("a.json"));
        lanes.submit("a.json", work("read after"));
        lanes.submit("b.json", work("other file"));
        // The other key runs; this one runs what came before the place and stops.
        for (size_t i = 0; i < starts.pending.size(); ++i)
            starts.pending[i]();
        EXPECT_EQ(std::count(ran.begin(), ran.end(), "other file"), 1) << c.name;
        std::erase(ran, "other file");
        EXPECT_EQ(ran, c.idle_before ? std::vector<std::string> {} : std::vector<std::string> { "write before" }) << c.name;
        EXPECT_EQ(lanes.busy_lanes(), 1u) << c.name << ": the lane waits at the place";

        auto drains = starts.pending.size();
        if (c.fill)
            place->fill(work("long write"));
        // The drop calls fill once more: after a fill it does nothing, and unfilled it leaves an
        // empty entry the drain skips, so one drain starts either way.
        place.reset();
        ASSERT_EQ(starts.pending.size(), drains + 1) << c.name << ": filling starts the lane again";
        starts.pending.back()();
        EXPECT_EQ(ran, c.ran) << c.name;
        EXPECT_EQ(lanes.busy_lanes(), 0u) << c.name;
    }
}

TEST(SerialLanes, PlacesFilledOutOfOrderRunInTheOrderKept)
{
    HeldStarts starts;
    SerialLanes lanes(starts.start());
    std::vector<int> ran;
    auto first = lanes.keep_place("a");
    auto second = lanes.keep_place("a");
    lanes.submit("a", [&] { ran.push_back(3); });
    second.fill([&] { ran.push_back(2); });
    EXPECT_TRUE(starts.pending.empty()) << "the first place still holds the lane";
    second.fill([&] { ran.push_back(99); }); // a second fill counts for nothing
    // With the front filled and the lane parked, one drain starts and runs the places in the order
    // kept, then 3.
    first.fill([&] { ran.push_back(1); });
    ASSERT_EQ(starts.pending.size(), 1u);
    starts.pending[0]();
    EXPECT_EQ(ran, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(lanes.busy_lanes(), 0u);
}

TEST(SerialLanes, RealThreadsKeepEachKeysOrderAndABlockedKeyHoldsNoOther)
{
    std::vector<std::thread> threads;
    std::mutex threads_lock;
    // Every drain gets a new thread; the vector is locked since four submitters start drains at
    // once.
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
                    // Only thread t submits its two keys, with i rising, so each key's lane must
                    // record 0 to 999 in order however keys interleave.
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
        // Reaching one busy lane means every other lane drained and was erased while held still
        // blocked.
        std::lock_guard lock(gate_lock);
        open = true;
    }
    gate.notify_all();
    while (lanes.busy_lanes() > 0)
        std::this_thread::yield();
    {
        std::lock_guard lock(threads_lock);
        // All submits are done and all lanes erased, so no thread is added while these join.
        for (auto& thread : threads)
            thread.join();
    }

    // Four threads with two keys each make eight keys.
    ASSERT_EQ(seen.size(), 8u);
    for (auto const& [key, order] : seen) {
        ASSERT_EQ(order.size(), size_t(per_key)) << key;
        for (int i = 0; i < per_key; ++i)
            ASSERT_EQ(order[i], i) << key;
    }
}

}
