/*
 * Checks validation and both repair modes against one table. A case is valid exactly when its
 * EachByte repair leaves it unchanged, and the default repair must equal EachByte.
 */
#include <base/utf8.h>

#include <gtest/gtest.h>

namespace {

using namespace base;

// One table for both repairs: the bridge and the commands count every bad
// byte, addresses and hand-off payloads count each maximal subpart.
TEST(Utf8, StrictValidationAndBothRepairs)
{
    struct Case {
        char const* label;
        std::string input;
        std::string each_byte;
        std::string maximal_subpart;
    };
    // The UTF-8 encoding of U+FFFD, the replacement character.
    std::string const fffd = "\xEF\xBF\xBD";
    // The modes differ only on cut sequences: E2 82 is one maximal subpart, so one U+FFFD, but two
    // under EachByte. Overlongs and surrogates fail at their second byte, so each byte is its own
    // subpart and both modes agree.
    Case const cases[] = {
        { "ascii", "plain", "plain", "plain" },
        { "cyrillic and astral", "я\xF0\x9F\x8E\xAC", "я\xF0\x9F\x8E\xAC", "я\xF0\x9F\x8E\xAC" },
        { "two and four bytes", "\xD0\x96\xF0\x9F\x98\x80", "\xD0\x96\xF0\x9F\x98\x80", "\xD0\x96\xF0\x9F\x98\x80" },
        { "a nul byte", std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3) },
        { "lone continuation", "a\x80z", "a" + fffd + "z", "a" + fffd + "z" },
        { "two continuations", "\x80\x80", fffd + fffd, fffd + fffd },
        { "no lead byte", "a\xFF" "b", "a" + fffd + "b", "a" + fffd + "b" },
        { "overlong slash", "\xC0\xAF", fffd + fffd, fffd + fffd },
        { "overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd, fffd + fffd + fffd },
        { "surrogate", "\xED\xA0\x80", fffd + fffd + fffd, fffd + fffd + fffd },
        { "above the last code point", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, fffd + fffd + fffd + fffd },
        { "cut at the end", "ok\xE2\x82", "ok" + fffd + fffd, "ok" + fffd },
        { "cut three bytes", "\xE2\x82", fffd + fffd, fffd },
        { "cut before ascii", "\xE2\x82" "a", fffd + fffd + "a", fffd + "a" },
        { "cut four bytes", "\xF0\x9F\x98", fffd + fffd + fffd, fffd },
    };
    for (auto const& c : cases) {
        // Valid inputs are exactly the rows whose EachByte column repeats the input, such as the
        // nul-byte row.
        bool const valid = c.input == c.each_byte;
        EXPECT_EQ(is_valid_utf8(c.input), valid) << c.label;
        EXPECT_EQ(to_valid_utf8(c.input), c.each_byte) << c.label;
        EXPECT_EQ(to_valid_utf8(c.input, Utf8Repair::EachByte), c.each_byte) << c.label;
        EXPECT_EQ(to_valid_utf8(c.input, Utf8Repair::MaximalSubpart), c.maximal_subpart) << c.label;
    }
}

}
