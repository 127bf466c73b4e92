#include <shell/services/websocket_close.h>

#include <gtest/gtest.h>

namespace {

TEST(WebSocketClose, RegisteredCodesAreClosesNeverFaults)
{
    struct Case {
        unsigned code;
        bool registered;
        // 0: libsoup echoes it or the close was faulty; else what goes back.
        unsigned answer;
    };
    Case const cases[] = {
        { 0, false, 0 },
        { 999, false, 0 },
        { 1000, true, 0 },
        { 1001, true, 0 },
        { 1004, true, 1000 },
        { 1005, true, 1000 },
        { 1006, true, 1000 },
        { 1011, true, 0 },
        { 1012, true, 1000 },
        { 1013, true, 1000 },
        { 1014, true, 1000 },
        { 1015, false, 0 },
        { 2999, false, 0 },
        { 3000, true, 0 },
        { 4404, true, 0 },
        { 4999, true, 0 },
        { 5000, false, 0 },
        { 65535, false, 0 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(shell::is_registered_close_code(c.code), c.registered) << c.code;
        EXPECT_EQ(shell::answer_to_refused_close(c.code).value_or(0), c.answer) << c.code;
        // Whatever is registered either goes back as it came or as a normal close.
        if (c.registered) {
            EXPECT_TRUE(shell::close_code_echoed_by_library(c.code) || c.answer == 1000) << c.code;
        }
    }
}

}
