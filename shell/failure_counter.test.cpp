/*
 * Checks FailureCounter with a limit of three failures per minute, using a fresh counter for each
 * case.
 */
#include <shell/failure_counter.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(FailureCounter, ThreeFailuresWithinAMinuteAreTooMany)
{
    struct Case {
        char const* what;
        std::vector<std::chrono::seconds> at;
        std::vector<bool> expected;
    };
    // A failure exactly one minute old drops out. At 60 s the one at 0 s leaves, and only 30 s and
    // 60 s stay, two of three. At 102 s the window holds 100, 101 and 102, so it reports true.
    Case const cases[] = {
        { "three at once", { 0s, 1s, 2s }, { false, false, true } },
        { "the third just inside the minute", { 0s, 30s, 59s }, { false, false, true } },
        { "the first has left the minute", { 0s, 30s, 60s }, { false, false, false } },
        { "spread out", { 0s, 61s, 122s, 183s }, { false, false, false, false } },
        { "a later burst counts on its own", { 0s, 100s, 101s, 102s }, { false, false, false, true } },
    };
    for (auto const& c : cases) {
        shell::FailureCounter counter(3, 1min);
        // Only differences between moments matter, so the clock's zero serves as the origin.
        auto const start = shell::FailureCounter::Clock::time_point {};
        for (size_t i = 0; i < c.at.size(); ++i)
            EXPECT_EQ(counter.record(start + c.at[i]), c.expected[i]) << c.what << " #" << i;
    }
}

}
