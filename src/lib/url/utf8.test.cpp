/*
 * Checks replace_invalid_utf8 and is_valid_utf8 together on one table of byte strings.
 */
#include "src/lib/url/utf8.h"

#include <gtest/gtest.h>

namespace {

using namespace velmora::url;

TEST(Utf8, ReplacesEachMaximalInvalidSubpart)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    std::string const fffd = "\xEF\xBF\xBD";
    Case const cases[] = {
        { "plain", "plain" },
        { "\xD0\x96\xF0\x9F\x98\x80", "\xD0\x96\xF0\x9F\x98\x80" },
        { "a\xFF" "b", "a" + fffd + "b" },
        { "\xC0\xAF", fffd + fffd },
        { "\xE2\x82", fffd },
        { "\xE2\x82" "a", fffd + "a" },
        { "\xED\xA0\x80", fffd + fffd + fffd },
        { "\xF0\x9F\x98", fffd },
        { "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd },
        { "\x80\x80", fffd + fffd },
        { std::string("a\0b", 3), std::string("a\0b", 3) },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(replace_invalid_utf8(c.input), c.expected);
        // An input counts as valid exactly when replacing leaves it unchanged, so each row checks
        // both functions; the row with a NUL byte shows that NUL passes.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    }
}

}
