/*
 * Table-driven checks of parse, to_string, compare and is_newer. Accepted strings must give the
 * expected fields and print back unchanged. Rejected strings must fail with the exact message
 * text. The ordering tests check is_newer against 2.4.0, and check that each neighbouring pair in
 * an ascending chain compares greater one way and less the other.
 */
#include "src/lib/semver/semver.h"

#include <gtest/gtest.h>

namespace velmora::semver {
namespace {

// A failed parse records a test failure but still returns a default Version, so the remaining
// cases in a loop keep running.
Version must_parse(std::string_view text)
{
    auto version = parse(text);
    EXPECT_FALSE(version.is_error()) << text << ": " << (version.is_error() ? version.error_text() : "");
    return version.is_error() ? Version {} : version.release_value();
}

TEST(Parse, AcceptsAndNormalises)
{
    struct Case {
        std::string_view text;
        Version expected;
    };
    // The last case is the largest uint64, the biggest number accepted. The build case keeps "001"
    // because build identifiers allow leading zeros, which the printed text must preserve.
    Case const cases[] = {
        { "2.4.0", { 2, 4, 0, {}, {} } },
        { "0.0.0", { 0, 0, 0, {}, {} } },
        { "1.2.3-rc.1", { 1, 2, 3, { "rc", "1" }, {} } },
        { "1.2.3-0.alpha-x.7", { 1, 2, 3, { "0", "alpha-x", "7" }, {} } },
        { "1.2.3+001.sha-5114f85", { 1, 2, 3, {}, { "001", "sha-5114f85" } } },
        { "10.20.30-beta+exp.1", { 10, 20, 30, { "beta" }, { "exp", "1" } } },
        { "18446744073709551615.0.0", { 18446744073709551615ull, 0, 0, {}, {} } },
    };
    for (auto const& c : cases) {
        auto version = must_parse(c.text);
        EXPECT_EQ(version, c.expected) << c.text;
        EXPECT_EQ(version.to_string(), c.text);
    }
}

TEST(Parse, RejectsWithReason)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // "2.4.0-rc_1" fails after the identifier, not inside it, because "rc" is read and '_' is left
    // for parse. The \x01 case checks that control bytes are named rather than printed.
    Case const cases[] = {
        { "", "empty string, expected a semver version" },
        { "2.4", "unexpected end of input while parsing minor version number" },
        { "2.4.", "unexpected end of input while parsing patch version number" },
        { "v2.4.0", "unexpected character 'v' while parsing major version number" },
        { " 2.4.0", "unexpected character ' ' while parsing major version number" },
        { "2.4.0 ", "unexpected character ' ' after patch version number" },
        { "02.4.0", "invalid leading zero in major version number" },
        { "2.04.0", "invalid leading zero in minor version number" },
        { "2.4.0-01", "invalid leading zero in pre-release identifier" },
        { "2.4.0-", "empty identifier segment in pre-release identifier" },
        { "2.4.0-rc..1", "empty identifier segment in pre-release identifier" },
        { "2.4.0+", "empty identifier segment in build metadata" },
        { "2.4.0-rc_1", "unexpected character '_' after pre-release identifier" },
        { "2.4.0+b\x01", "unexpected character control character after build metadata" },
        { "18446744073709551616.0.0", "value of major version number exceeds u64::MAX" },
    };
    for (auto const& c : cases) {
        auto version = parse(c.text);
        // ASSERT stops the test on an unexpected success, so error_text() is never read from a
        // valid result.
        ASSERT_TRUE(version.is_error()) << c.text;
        EXPECT_EQ(version.error_text(), c.error) << c.text;
    }
}

TEST(Order, NewerThanCurrent)
{
    struct Case {
        std::string_view candidate;
        bool newer_than_2_4_0;
    };
    // "2.4.0+1" is newer only because build metadata breaks ties. "2.10.0" checks that minor
    // numbers compare by value, not as text.
    Case const cases[] = {
        { "2.4.1", true },
        { "2.5.0-beta", true },
        { "2.4.0+1", true },
        { "3.0.0", true },
        { "2.10.0", true },
        { "2.4.0", false },
        { "2.4.0-rc.1", false },
        { "2.3.99", false },
        { "1.99.99+9", false },
    };
    auto current = must_parse("2.4.0");
    for (auto const& c : cases)
        EXPECT_EQ(is_newer(must_parse(c.candidate), current), c.newer_than_2_4_0) << c.candidate;
}

TEST(Order, FollowsPrecedenceChainThenBuildMetadata)
{
    // Each entry is strictly greater than the one before it.
    std::string_view const ascending[] = {
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.0+1",
        "1.0.0+2",
        "1.0.0+10",
        "1.0.0+10.1",
        "1.0.0+a",
        "1.0.0+b",
        "1.0.1",
    };
    // Both directions are checked for each neighbouring pair, so a compare that is not
    // antisymmetric fails.
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        auto lower = must_parse(ascending[i - 1]);
        auto higher = must_parse(ascending[i]);
        EXPECT_EQ(compare(higher, lower), std::strong_ordering::greater) << ascending[i] << " > " << ascending[i - 1];
        EXPECT_EQ(compare(lower, higher), std::strong_ordering::less) << ascending[i - 1] << " < " << ascending[i];
    }
    // The result is equal only when both the pre-release and the build identifiers match.
    EXPECT_EQ(compare(must_parse("1.0.0-rc.1+x"), must_parse("1.0.0-rc.1+x")), std::strong_ordering::equal);
    // Numeric identifiers compare by value however long they are.
    EXPECT_EQ(compare(must_parse("1.0.0-99999999999999999999999"), must_parse("1.0.0-100000000000000000000000")), std::strong_ordering::less);
}

}
}
