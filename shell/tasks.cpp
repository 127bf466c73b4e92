#include <shell/tasks.h>

#include <glib.h>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace shell {

namespace {

GThreadPool* s_workers = nullptr;
GThreadPool* s_blocking = nullptr;
GThread* s_main_thread = nullptr;

using Work = std::function<void()>;

void run_work_cb(gpointer data, gpointer)
{
    std::unique_ptr<Work> work(static_cast<Work*>(data));
    try {
        (*work)();
    } catch (...) {
        // A task must answer its caller itself; an escaping exception must
        // not end the program from inside GLib.
    }
}

// Work for the main loop waits in one queue behind one idle source: a source
// per reply costs more than the reply itself when thousands are in flight.
// Never destroyed: a transfer thread may still hand in its answer while the
// program's statics are torn down at exit.
std::mutex& s_main_lock = *new std::mutex;
std::deque<Work*>& s_main_queue = *new std::deque<Work*>;
bool s_main_scheduled = false;

gboolean drain_main_cb(gpointer)
{
    std::deque<Work*> batch;
    {
        std::lock_guard lock(s_main_lock);
        batch.swap(s_main_queue);
        s_main_scheduled = false;
    }
    // Work queued while this batch runs goes behind it, in a new turn.
    for (Work* work : batch)
        run_work_cb(work, nullptr);
    return G_SOURCE_REMOVE;
}

}

void init_tasks()
{
    s_main_thread = g_thread_self();
    int workers = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    s_workers = g_thread_pool_new(run_work_cb, nullptr, workers, FALSE, nullptr);
    s_blocking = g_thread_pool_new(run_work_cb, nullptr, 64, FALSE, nullptr);
}

void run_on_worker(std::function<void()> work)
{
    g_thread_pool_push(s_workers, new Work(std::move(work)), nullptr);
}

void run_blocking(std::function<void()> work)
{
    g_thread_pool_push(s_blocking, new Work(std::move(work)), nullptr);
}

void run_transfer(std::function<void()> work)
{
    auto* owned = new Work(std::move(work));
    g_autoptr(GError) error = nullptr;
    GThread* thread = g_thread_try_new("transfer", [](gpointer data) -> gpointer {
        run_work_cb(data, nullptr);
        return nullptr;
    }, owned, &error);
    if (thread) {
        g_thread_unref(thread);
        return;
    }
    // Out of threads: the blocking pool still keeps the workers free.
    g_thread_pool_push(s_blocking, owned, nullptr);
}

void run_on_main(std::function<void()> work)
{
    // Always queued, never run inline, in one queue: answers and channel
    // messages keep their order.
    bool schedule = false;
    {
        std::lock_guard lock(s_main_lock);
        s_main_queue.push_back(new Work(std::move(work)));
        schedule = !s_main_scheduled;
        s_main_scheduled = true;
    }
    if (schedule)
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_cb, nullptr, nullptr);
}

bool is_main_thread()
{
    return s_main_thread == g_thread_self();
}

}
