/*
 * Exercises the deep-link rules through their public calls. check_arguments decides whether a
 * launch's argument list carries exactly one link of a configured scheme, and normalises that
 * link. DeepLinkState keeps the last link that passed, plus a waiting copy that take_waiting hands
 * out once. event_payload wraps a URL in a one-element JSON array, and second_instance_line logs a
 * second launch with query text hidden. Table tests build a fresh state per case where state
 * matters, so cases never see each other's links.
 */
#include "src/lib/deep_link/deep_link.h"

#include <gtest/gtest.h>

namespace {

using namespace velmora::deep_link;

// The one configured scheme for every test below. It is lower case, and the tests show that the
// parsed scheme is lower-cased before it is compared against this list.
std::vector<std::string> const schemes { "velm" };

TEST(DeepLinkCheck, AcceptsOnlyOneLinkOfAConfiguredScheme)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> link;
    };
    // Accepted links show the normalisation: the scheme is lower-cased while the rest keeps its
    // case, surrounding whitespace is trimmed, and a space in a path becomes %20, but the opaque
    // form velm:title 5 passes unchanged. Rejected cases are no link, a second argument after the
    // link, a link in the program-path slot, another scheme, a scheme that only starts with the
    // configured one, a word with no colon, a space in the host, and an empty argument.
    Case const cases[] = {
        { { "/usr/bin/velmora", "velm://auth?access=a&refresh=b" }, "velm://auth?access=a&refresh=b" },
        { { "/usr/bin/velmora", "VELM://Profile/7" }, "velm://Profile/7" },
        { { "/usr/bin/velmora", " velm://anime/12 \n" }, "velm://anime/12" },
        { { "/usr/bin/velmora", "velm:title 5" }, "velm:title 5" },
        { { "/usr/bin/velmora", "velm://h/a b" }, "velm://h/a%20b" },
        { {}, std::nullopt },
        { { "/usr/bin/velmora" }, std::nullopt },
        { { "/usr/bin/velmora", "velm://a", "--flag" }, std::nullopt },
        { { "velm://a" }, std::nullopt },
        { { "/usr/bin/velmora", "https://velmora.net/" }, std::nullopt },
        { { "/usr/bin/velmora", "velmx://a" }, std::nullopt },
        { { "/usr/bin/velmora", "velm" }, std::nullopt },
        { { "/usr/bin/velmora", "velm://a b" }, std::nullopt },
        { { "/usr/bin/velmora", "" }, std::nullopt },
    };
    // The cases have no names, so the argument list itself is printed when one fails.
    for (auto const& c : cases)
        EXPECT_EQ(check_arguments(c.arguments, schemes), c.link) << ::testing::PrintToString(c.arguments);
}

TEST(DeepLinkCheck, ComparesTheParsedSchemeExactly)
{
    std::vector<std::string> const upper { "VELM" };
    std::vector<std::string> const args { "/p", "velm://a" };
    // The parser yields "velm", which does not equal the configured "VELM", so the list is
    // compared case-sensitively after the parsed scheme is lower-cased.
    EXPECT_EQ(check_arguments(args, upper), std::nullopt);
    // With an empty scheme list, no link can pass.
    EXPECT_EQ(check_arguments(args, std::span<std::string const> {}), std::nullopt);
}

TEST(DeepLinkState, KeepsTheLastLinkThatPassed)
{
    DeepLinkState state(schemes);
    // A fresh state holds no link: current() is nullopt and current_json() is JSON null rather
    // than an empty array.
    EXPECT_EQ(state.current(), std::nullopt);
    EXPECT_TRUE(state.current_json().is_null());

    std::vector<std::string> const first { "/p", "VELM://auth?access=1" };
    // The returned and stored link is the normalised one, so "VELM" comes back as "velm".
    EXPECT_EQ(state.handle_arguments(first), "velm://auth?access=1");
    // current_json wraps the link in a one-element array, the same shape that event_payload
    // produces.
    EXPECT_EQ(state.current_json(), nlohmann::json::parse(R"(["velm://auth?access=1"])"));

    // Launches that fail the check leave the current link alone.
    std::vector<std::string> const ignored[] = { { "/p" }, { "/p", "https://x/" }, { "/p", "velm://a", "velm://b" } };
    for (auto const& arguments : ignored)
        EXPECT_EQ(state.handle_arguments(arguments), std::nullopt);
    // None of the three refused launches touched the stored link.
    EXPECT_EQ(state.current(), (std::vector<std::string> { "velm://auth?access=1" }));

    std::vector<std::string> const second { "/p", "velm://profile/3" };
    EXPECT_EQ(state.handle_arguments(second), "velm://profile/3");
    // A later passing link replaces the stored one; current() never holds more than one.
    EXPECT_EQ(state.current(), (std::vector<std::string> { "velm://profile/3" }));
}

TEST(DeepLinkState, AWaitingLinkIsTakenOnce)
{
    std::vector<std::string> const start { "/p", "velm://anime?id=2" };
    std::vector<std::string> const later { "/p", "velm://profile?username=x" };
    auto const none = nlohmann::json(nullptr);
    auto const anime = nlohmann::json::parse(R"(["velm://anime?id=2"])");
    auto const profile = nlohmann::json::parse(R"(["velm://profile?username=x"])");
    // heard says whether a listener got the event. When it is false, keep_waiting is called right
    // after handle_arguments to hold that link for take_waiting.
    struct Launch {
        std::vector<std::string> const* arguments;
        bool heard; // a listener got its event
    };
    struct Case {
        char const* name;
        std::vector<Launch> launches;
        nlohmann::json first_take;
    };
    // From these cases: keep_waiting marks only the link just handled. A later heard link clears
    // an earlier waiting one, and a later unheard link replaces it, so take_waiting returns the
    // last link only when that link went unheard.
    Case const cases[] = {
        { "nothing launched", {}, none },
        { "a start link nobody heard", { { &start, false } }, anime },
        { "a link a listener heard", { { &start, true } }, none },
        { "an unheard link, then a heard one", { { &start, false }, { &later, true } }, none },
        { "a heard link, then an unheard one", { { &start, true }, { &later, false } }, profile },
        { "two unheard links: the later", { { &start, false }, { &later, false } }, profile },
    };
    for (auto const& c : cases) {
        DeepLinkState state(schemes);
        for (auto const& launch : c.launches) {
            // Every launch here must pass the check; otherwise the case would say nothing about
            // waiting.
            ASSERT_TRUE(state.handle_arguments(*launch.arguments)) << c.name;
            if (!launch.heard)
                state.keep_waiting();
        }
        EXPECT_EQ(state.take_waiting(), c.first_take) << c.name;
        // The second take gives null, so a waiting link is handed out at most once.
        EXPECT_EQ(state.take_waiting(), none) << c.name << ": taken twice";
    }
}

TEST(DeepLinkState, DoesNothingWithoutConfiguration)
{
    // With no scheme configuration, even a well-formed link is refused and nothing is stored.
    DeepLinkState state(std::nullopt);
    std::vector<std::string> const arguments { "/p", "velm://a" };
    EXPECT_EQ(state.handle_arguments(arguments), std::nullopt);
    EXPECT_TRUE(state.current_json().is_null());
}

TEST(DeepLinkEvent, PayloadIsAnArrayOfTheOneUrl)
{
    // The quotes inside the URL are escaped by the JSON dump, and the array has no spaces.
    EXPECT_EQ(event_payload("velm://a?b=\"c\"").dump(), R"(["velm://a?b=\"c\""])");
}

TEST(SecondInstanceLine, ListsArgumentsWithoutQueries)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    // Each argument is cut at its first '?'. Once any argument has been cut, every later one
    // prints as an empty string, so tokens passed as separate arguments stay hidden; '#' cuts
    // nothing. Backslashes and quotes are escaped as in JSON strings, items are joined by ", ",
    // and the line ends with a newline. In the last case the bytes, '|' included, come out
    // unchanged.
    Case const cases[] = {
        { { "/usr/bin/velmora", "velm://auth?access=secret&refresh=other" },
            R"(A new app instance was opened with ["/usr/bin/velmora", "velm://auth"] and the deep link event was already triggered)"
            "\n" },
        { { "/usr/bin/velmora" }, R"(A new app instance was opened with ["/usr/bin/velmora"] and the deep link event was already triggered)"
                                  "\n" },
        { {}, "A new app instance was opened with [] and the deep link event was already triggered\n" },
        // Once an item is cut at "?", the items after it are query too.
        { { R"(C:\dir "x"\velmora.exe)", "a?b?c", "?all", "velm://a#f?q" },
            R"(A new app instance was opened with ["C:\\dir \"x\"\\velmora.exe", "a", "", ""] and the deep link event was already triggered)"
            "\n" },
        { { "/usr/bin/velmora", "velm://auth?x=1", "access=TOKEN", "refresh=OTHER" },
            R"(A new app instance was opened with ["/usr/bin/velmora", "velm://auth", "", ""] and the deep link event was already triggered)"
            "\n" },
        { { "/usr/bin/velmora", "velm://a#b", "c" },
            R"(A new app instance was opened with ["/usr/bin/velmora", "velm://a#b", "c"] and the deep link event was already triggered)"
            "\n" },
        { { "\xD0\x96|\xD0\xB6" }, "A new app instance was opened with [\"\xD0\x96|\xD0\xB6\"] and the deep link event was already triggered\n" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(second_instance_line(c.arguments), c.line);
}

}
