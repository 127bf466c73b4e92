/*
 * Table-driven checks of parse_arguments. Each argument list, as the updater passes it or empty
 * for a by-hand start, is parsed and every field of the request compared. A second test checks
 * that one unknown switch fails the whole parse, with a message quoting it.
 */
#include "src/lib/install/arguments.h"

#include <gtest/gtest.h>

namespace velmora::install {

TEST(Arguments, TheUpdatersListsAndAByHandStart)
{
    struct Case {
        std::vector<std::string> args;
        bool by_hand, restart, update;
        Progress progress;
        std::vector<std::string> program_args;
    };
    // The last case mixes lower-case switches, which are accepted, with words after /ARGS that
    // look like switches or are empty; those go to the program unchanged.
    std::vector<Case> cases {
        { {}, true, false, false, Progress::Lines, {} },
        { { "/P", "/R", "/UPDATE", "/ARGS" }, false, true, true, Progress::Lines, {} },
        { { "/S", "/R", "/UPDATE", "/ARGS", "--automation", "velm://anime?id=1" }, false, true, true, Progress::Silent, { "--automation", "velm://anime?id=1" } },
        // basicUi: no progress switch at all.
        { { "/UPDATE", "/ARGS" }, false, false, true, Progress::Lines, {} },
        // After /ARGS every argument is the program's, switches included.
        { { "/s", "/update", "/args", "/R", "" }, false, false, true, Progress::Silent, { "/R", "" } },
    };
    for (auto const& c : cases) {
        auto parsed = parse_arguments(c.args);
        ASSERT_FALSE(parsed.is_error()) << parsed.error_text();
        auto const& request = parsed.value();
        EXPECT_EQ(request.by_hand, c.by_hand);
        EXPECT_EQ(request.restart, c.restart);
        EXPECT_EQ(request.update, c.update);
        EXPECT_EQ(request.progress, c.progress);
        EXPECT_EQ(request.program_args, c.program_args);
    }
}

TEST(Arguments, AnUnknownSwitchIsRefusedByName)
{
    // /P and /ARGS alone would parse; the one unknown switch refuses everything.
    std::vector<std::string> args { "/P", "/D=/opt", "/ARGS" };
    auto parsed = parse_arguments(args);
    ASSERT_TRUE(parsed.is_error());
    EXPECT_EQ(parsed.error_text(), "unknown switch /D=/opt (the installer takes /P or /S, /R, /UPDATE and /ARGS)");
}

}
