#pragma once

// The shell's async run time: a worker pool for tasks, a separate pool for
// blocking file work, a thread per network transfer, and a way back onto the
// main loop.

#include <functional>

namespace shell {

// Main thread only, once, before any other function here.
void init_tasks();

// Any thread. Runs `work` on the worker pool.
void run_on_worker(std::function<void()> work);

// Any thread. Runs `work` on the pool for blocking work (files, deletions),
// so that slow disks never starve the workers.
void run_blocking(std::function<void()> work);

// Any thread. Runs `work`, which waits on the network, on a thread of its
// own: a host that never answers holds only that thread, never a pool that
// other calls need.
void run_transfer(std::function<void()> work);

// Any thread. Runs `work` on the main loop, after what is already queued
// there (calls from one thread keep their order).
void run_on_main(std::function<void()> work);

bool is_main_thread();

}
