#include <shell/invocation.h>
#include <shell/tasks.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

namespace {

// Counts answers and the sinks that were destroyed off the main thread.
struct Tally {
    std::atomic<int> answers { 0 };
    std::atomic<int> destroyed { 0 };
    std::atomic<int> destroyed_off_main { 0 };
};

class RecordingSink final : public shell::ReplySink {
public:
    explicit RecordingSink(Tally& tally)
        : m_tally(tally)
    {
    }
    ~RecordingSink() override
    {
        if (!shell::is_main_thread())
            ++m_tally.destroyed_off_main;
        ++m_tally.destroyed;
    }
    void reply_json(std::string const&) override { ++m_tally.answers; }
    void reply_bytes(shell::Bytes) override { ++m_tally.answers; }
    void reply_error(std::string const&) override { ++m_tally.answers; }

private:
    Tally& m_tally;
};

enum class Ending {
    Resolved,
    Dropped, // the last copy goes without an answer
};

// Both threads on one CPU, the worker below everything else: once its call
// wakes the main loop, the main loop runs to completion before the worker
// takes its next step, which is the order that shows a sink released late.
bool share_one_cpu_with_worker_last(std::thread& worker)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_param lowest {};
    return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0
        && pthread_setaffinity_np(worker.native_handle(), sizeof one, &one) == 0
        && pthread_setschedparam(worker.native_handle(), SCHED_IDLE, &lowest) == 0;
}

// A real sink holds WebKit objects that only the main thread may release, so
// however a worker ends a call, the sink must die on the main loop.
TEST(Responder, SinkIsReleasedOnTheMainThread)
{
    shell::init_tasks();
    cpu_set_t all;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
    for (Ending ending : { Ending::Resolved, Ending::Dropped }) {
        constexpr int calls = 2000;
        Tally tally;
        std::atomic<bool> go { false };
        std::atomic<bool> done { false };
        std::thread worker([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < calls; ++i) {
                shell::Responder responder(std::make_unique<RecordingSink>(tally));
                if (ending == Ending::Resolved)
                    responder.resolve(i);
            }
            done = true;
            g_main_context_wakeup(nullptr);
        });
        bool pinned = share_one_cpu_with_worker_last(worker);
        go = true;
        while (!done || tally.destroyed < calls)
            g_main_context_iteration(nullptr, TRUE);
        worker.join();
        pthread_setaffinity_np(pthread_self(), sizeof all, &all);
        char const* name = ending == Ending::Resolved ? "resolved" : "dropped";
        EXPECT_EQ(tally.answers, calls) << name;
        EXPECT_EQ(tally.destroyed_off_main, 0) << name << (pinned ? "" : " (threads not pinned)");
    }
}

}
