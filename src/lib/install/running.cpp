/*
 * Finds the processes running a given program file by comparing each /proc/<pid>/exe link with the
 * program's resolved path. It waits for them to end by polling a caller-given function through a
 * WaitClock, so tests can drive time without sleeping.
 */
#include "src/lib/install/running.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <thread>

namespace velmora::install {

namespace {

// /proc holds one entry per process; more than this is no /proc.
constexpr std::size_t max_entries = 1 << 22;

}

std::vector<pid_t> processes_running(std::filesystem::path const& program, std::filesystem::path const& proc)
{
    std::vector<pid_t> found;
    DIR* folder = ::opendir(proc.c_str());
    if (!folder)
        return found;
    // /proc names a program by its resolved path.
    std::error_code error;
    // On error the path as given is compared instead.
    auto resolved = std::filesystem::weakly_canonical(program, error);
    std::string wanted = (error ? program : resolved).string();
    std::size_t seen = 0;
    while (auto* entry = ::readdir(folder)) {
        if (++seen > max_entries)
            break;
        std::string name = entry->d_name;
        // Only all-digit names are processes; entries such as self are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char target[PATH_MAX];
        auto length = ::readlink((proc / name / "exe").c_str(), target, sizeof target);
        // readlink writes no terminating NUL. A link that cannot be read, or that fills the whole
        // buffer and may be cut, is skipped.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
            continue;
        if (std::string_view(target, length) == wanted)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    ::closedir(folder);
    return found;
}

WaitClock system_wait_clock()
{
    return { [] { return std::chrono::steady_clock::now(); }, [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); } };
}

base::ErrorOr<void> wait_until_ended(std::function<std::vector<pid_t>()> const& running, std::chrono::milliseconds bound, WaitClock const& clock)
{
    auto deadline = clock.now() + bound;
    for (;;) {
        auto left = running();
        if (left.empty())
            return {};
        // The deadline is checked only after a poll, so the last look always happens at or past
        // it.
        if (clock.now() >= deadline) {
            std::string pids;
            for (auto pid : left)
                pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
            // Whole seconds by integer division: a 1500 ms bound reads as 1 s.
            return base::Error::from("the program is still running after " + std::to_string(bound.count() / 1000) + " s (process " + pids
                + "); close it and update again");
        }
        clock.sleep(std::chrono::milliseconds(100));
    }
}

}
