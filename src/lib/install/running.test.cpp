/*
 * Checks processes_running against a real child and wait_until_ended against a fake clock. The
 * child is a copy of /bin/sleep in a fresh folder, so its exe path belongs to this test alone.
 */
#include "src/lib/install/running.h"

#include <testing/temporary_folder.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace velmora::install {

TEST(Running, FindsTheProcessesOfOneProgramFile)
{
    test_support::TemporaryFolder folder("velmora-running");
    auto program = folder.path() / "velmora";
    std::filesystem::copy_file("/bin/sleep", program);
    char const* argv[] = { program.c_str(), "30", nullptr };
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // exec has happened once /proc names the copy.
    for (int i = 0; i < 200 && processes_running(program).empty(); ++i)
        usleep(10'000);
    EXPECT_EQ(processes_running(program), std::vector<pid_t> { pid });
    EXPECT_TRUE(processes_running(folder.path() / "other").empty());
    kill(pid, SIGKILL);
    // The child is reaped before the last check.
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(processes_running(program).empty());
}

TEST(Running, WaitsUpToItsBoundByTheClock)
{
    struct Case {
        int polls_running; // polls that still find the program
        bool ok;
        int slept_ms;
    };
    // With 0 running polls it returns at once; with 3 it sleeps three times 100 ms. With 1000 it
    // polls at 0, 100, … 1000 ms and fails at the eleventh poll, after ten sleeps.
    std::vector<Case> cases {
        { 0, true, 0 },
        { 3, true, 300 },
        // 1 s bound, 100 ms a poll: it gives up after the poll at 1 s.
        { 1000, false, 1000 },
    };
    for (auto const& c : cases) {
        std::chrono::steady_clock::time_point now {};
        int slept = 0, polls = 0;
        // sleep advances the fake time instead of waiting.
        WaitClock clock { [&] { return now; }, [&](std::chrono::milliseconds pause) { now += pause; slept += int(pause.count()); } };
        auto result = wait_until_ended([&] { return polls++ < c.polls_running ? std::vector<pid_t> { 42, 43 } : std::vector<pid_t> {}; },
            std::chrono::seconds(1), clock);
        EXPECT_EQ(!result.is_error(), c.ok) << c.polls_running;
        EXPECT_EQ(slept, c.slept_ms) << c.polls_running;
        if (result.is_error()) {
            EXPECT_EQ(result.error_text(), "the program is still running after 1 s (process 42, 43); close it and update again");
        }
    }
}

}
