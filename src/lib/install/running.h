#pragma once

// Waiting for the program being replaced to end. Blocking; any thread.

#include <base/error_or.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace velmora::install {

// Processes whose program file is `program`, from `proc` (/proc).
std::vector<pid_t> processes_running(std::filesystem::path const& program, std::filesystem::path const& proc = "/proc");

struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

WaitClock system_wait_clock();

// Polls `running` until it answers none or `bound` has passed; then fails
// naming the processes still there.
base::ErrorOr<void> wait_until_ended(std::function<std::vector<pid_t>()> const& running, std::chrono::milliseconds bound,
    WaitClock const&);

}
