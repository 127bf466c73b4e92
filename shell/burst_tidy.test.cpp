/*
 * Drives BurstTidy through scripted cases. Each case gets a fresh tidy with a burst of 10 items
 * and 3 s of quiet. It replays its steps at offsets from one fixed moment and compares what each
 * step yields with the text the step expects.
 */
#include <shell/burst_tidy.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using shell::BurstTidy;

// Steps: work at a moment (how many items), or a check at a moment.
struct Step {
    // Work calls note once per item, Large calls note_large once whatever items says, and Check
    // calls check and ignores items.
    enum Kind { Work, Large, Check } kind;
    std::chrono::milliseconds at;
    int items;
    char const* expected; // "start", "-" for work; "wait", "tidy" for checks
};

TEST(BurstTidy, TidiesOncePerBurstAfterItIsQuiet)
{
    struct Case {
        char const* what;
        std::vector<Step> steps;
    };
    Case const cases[] = {
        { "a few answers never start checks",
            { { Step::Work, 0ms, 9, "-" } } },
        { "the tenth item starts the checks; a check in the burst waits, a later one tidies",
            { { Step::Work, 0ms, 9, "-" }, { Step::Work, 10ms, 1, "start" }, { Step::Check, 1000ms, 0, "wait" },
                { Step::Check, 3010ms, 0, "tidy" } } },
        { "work during the checks starts nothing new and pushes the quiet back",
            { { Step::Work, 0ms, 10, "start" }, { Step::Work, 2000ms, 5, "-" }, { Step::Check, 3000ms, 0, "wait" },
                { Step::Check, 5000ms, 0, "tidy" } } },
        { "after a tidy, a new burst counts from nothing",
            { { Step::Work, 0ms, 10, "start" }, { Step::Check, 4000ms, 0, "tidy" }, { Step::Work, 5000ms, 9, "-" },
                { Step::Work, 5001ms, 1, "start" } } },
        { "one large text starts the checks by itself",
            { { Step::Work, 0ms, 2, "-" }, { Step::Large, 10ms, 1, "start" }, { Step::Check, 3010ms, 0, "tidy" } } },
        { "a large text during the checks starts nothing new and pushes the quiet back",
            { { Step::Large, 0ms, 1, "start" }, { Step::Large, 2000ms, 1, "-" }, { Step::Check, 3000ms, 0, "wait" },
                { Step::Check, 5000ms, 0, "tidy" }, { Step::Work, 5001ms, 9, "-" } } },
    };
    for (auto const& c : cases) {
        // A fresh tidy per case, so no count or checking state carries over from one case to the
        // next.
        BurstTidy tidy(10, 3s);
        auto const start = BurstTidy::Clock::time_point {};
        for (size_t i = 0; i < c.steps.size(); ++i) {
            auto const& step = c.steps[i];
            std::string got;
            if (step.kind == Step::Large) {
                got = tidy.note_large(start + step.at) ? "start" : "-";
            } else if (step.kind == Step::Work) {
                // A Work step reads "start" if any of its items began the checks: 9 items at 0 ms
                // leave the count at 9, and the single item at 10 ms is the tenth call, which
                // starts them.
                bool started = false;
                for (int n = 0; n < step.items; ++n)
                    started = tidy.note(start + step.at) || started;
                got = started ? "start" : "-";
            } else {
                // Quiet is measured from the last note. A check at 3010 ms after work at 10 ms
                // sees exactly 3 s, which is not less than the quiet, so it tidies. A check at
                // 1000 ms sees 990 ms and waits.
                got = tidy.check(start + step.at) == BurstTidy::Check::Tidy ? "tidy" : "wait";
            }
            EXPECT_EQ(got, step.expected) << c.what << " #" << i;
        }
    }
}

}
