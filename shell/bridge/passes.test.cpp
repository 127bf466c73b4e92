/*
 * Exercises Passes with plain strings as calls and the time passed in by each test. It covers
 * which takes run a call, how a duplicate pass or a full table refuses a call while leaving it
 * with the caller, and how expire and clear hand back calls that never ran.
 */
#include <shell/bridge/passes.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Passes = shell::Passes<std::string>;
using Clock = Passes::Clock;

TEST(Passes, APassRunsItsCallOnceForItsOwnPageInTime)
{
    auto const start = Clock::time_point {} + std::chrono::hours(1);
    struct Case {
        char const* name;
        std::string pass;
        std::uint64_t page;
        Clock::duration after;
        bool runs;
    };
    // With the default idle of one minute, a pass opened at `start` is good until start + 60 s,
    // exclusive: 59 s runs, 60 s does not.
    Case const cases[] = {
        { "its page, at once", "p1", 7, {}, true },
        { "its page, just before the end", "p1", 7, std::chrono::seconds(59), true },
        { "at the end", "p1", 7, std::chrono::minutes(1), false },
        { "another page", "p1", 8, {}, false },
        { "another pass", "p2", 7, {}, false },
        { "a pass cut short", "p", 7, {}, false },
        { "a pass with a NUL", std::string("p1\0", 3), 7, {}, false },
        { "an empty pass", "", 7, {}, false },
    };
    for (auto const& c : cases) {
        Passes passes;
        std::string call = "write";
        ASSERT_FALSE(passes.open("p1", 7, std::move(call), start).is_error()) << c.name;
        // take erases a found pass whatever the outcome, so "p1" is gone after every case that
        // names it. The other cases never find it.
        auto taken = passes.take(c.pass, c.page, start + c.after);
        EXPECT_EQ(taken.has_value(), c.runs) << c.name;
        if (taken)
            EXPECT_EQ(*taken, "write") << c.name;
        // Used, or shown by another page or too late, a pass is good no more.
        if (c.pass == "p1")
            EXPECT_FALSE(passes.take("p1", 7, start).has_value()) << c.name;
    }
}

TEST(Passes, OpenCallsAreBoundedAndEndWithTheirPage)
{
    auto const now = Clock::time_point {} + std::chrono::hours(1);
    Passes passes({ .open = 2 });
    std::string a = "a", b = "b", c = "c", again = "again";
    EXPECT_FALSE(passes.open("1", 1, std::move(a), now).is_error());
    // A pass already held is refused with the same too_many text as a full table.
    EXPECT_EQ(passes.open("1", 1, std::move(again), now).error_text(), shell::passes::too_many);
    // open returns before moving, so std::move was only a cast and `again` still holds its text.
    EXPECT_EQ(again, "again") << "a refused call stays with the caller, to be answered";
    EXPECT_FALSE(passes.open("2", 1, std::move(b), now).is_error());
    EXPECT_EQ(passes.open("3", 1, std::move(c), now).error_text(), shell::passes::too_many);
    EXPECT_EQ(c, "c");
    auto ended = passes.clear();
    // clear hands calls back in the map's unordered order, hence the sort.
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<std::string> { "a", "b" }));
    EXPECT_FALSE(passes.take("1", 1, now).has_value()) << "a new page's calls never run the old page's";
}

TEST(Passes, UnusedPassesExpire)
{
    auto const now = Clock::time_point {} + std::chrono::hours(1);
    Passes passes;
    std::string early = "early", late = "late";
    ASSERT_FALSE(passes.open("e", 1, std::move(early), now).is_error());
    // Opened 30 s later, `late` lasts until now + 90 s. At 60 s only `early` ends, because expire
    // keeps a call only while now is strictly before its end.
    ASSERT_FALSE(passes.open("l", 1, std::move(late), now + std::chrono::seconds(30)).is_error());
    EXPECT_EQ(passes.expire(now + std::chrono::seconds(59)), std::vector<std::string> {});
    EXPECT_EQ(passes.expire(now + std::chrono::seconds(60)), std::vector<std::string> { "early" });
    EXPECT_EQ(passes.open_calls(), 1u);
    EXPECT_EQ(passes.clear(), std::vector<std::string> { "late" });
    EXPECT_EQ(passes.open_calls(), 0u);
}

}
