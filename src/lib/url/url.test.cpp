/*
 * Checks parse and Url::serialize against tables of inputs and expected hrefs. Each case either
 * parses and must serialise to an exact href, or must fail. Most inputs use the program's velm
 * scheme. A smaller table covers special schemes, and one test reads the parsed fields directly.
 * The conformance table also parses each href again to check that it is stable.
 */
#include "src/lib/url/url.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using velmora::url::parse;

struct HrefCase {
    char const* input;
    char const* href;
};

// Expected texts are the standard's answers (cross-checked with a browser engine).
TEST(UrlParse, SerialisesNonSpecialUrls)
{
    // Only the scheme is lowercased, and "Auth" keeps its case as an opaque host. Leading and
    // trailing C0 controls and spaces are stripped, and tabs and newlines are dropped anywhere. In
    // "u:p:q" the first colon ends the username, so the second becomes %3A. In "a@b@c" the last @
    // starts the host, so the first joins the username as %40. An empty username and password
    // print nothing, "080" prints as 80, and an empty port is dropped.
    HrefCase const cases[] = {
        { "velm://auth?access=a.b&refresh=c", "velm://auth?access=a.b&refresh=c" },
        { "VELM://Auth/Path", "velm://Auth/Path" },
        { " \t\x01velm://x\n/y\r \x1f", "velm://x/y" },
        { "velm:a b?c d#e f", "velm:a b?c%20d#e%20f" },
        { "velm:x\x01y", "velm:x%01y" },
        { "velm://u:p:q@h:8/p", "velm://u:p%3Aq@h:8/p" },
        { "velm://a@b@c", "velm://a%40b@c" },
        { "velm://:@h", "velm://h" },
        { "velm://h:080", "velm://h:80" },
        { "velm://h:", "velm://h" },
        { "velm://", "velm://" },
        { "velm:", "velm:" },
        { "velm://\xC3\xBC/\xC3\xBC?\xC3\xBC#\xC3\xBC", "velm://%C3%BC/%C3%BC?%C3%BC#%C3%BC" },
        { "velm://h/`{}|^ \"", "velm://h/%60%7B%7D|^%20%22" },
        { "velm://h?`{}'\"<>", "velm://h?`{}'%22%3C%3E" },
        { "velm://h#`{}'\"<>", "velm://h#%60{}'%22%3C%3E" },
        { "velm://h/a/%2e%2E/./b/c/..", "velm://h/b/" },
        { "velm://h/..", "velm://h/" },
        { "velm:/..//p", "velm:/.//p" },
        { "velm://[0:0:1:0:0:0:0:1]:3", "velm://[0:0:1::1]:3" },
        { "velm://[::ffff:1.2.3.4]", "velm://[::ffff:102:304]" },
        { "velm://a\x01%zz", "velm://a%01%zz" },
        { "velm://h\xFF", "velm://h%EF%BF%BD" },
    };
    // ASSERT ends the test at the first input that fails, before value() is read.
    for (auto const& c : cases) {
        auto url = parse(c.input);
        ASSERT_FALSE(url.is_error()) << c.input << ": " << url.error_text();
        EXPECT_EQ(url.value().serialize(), c.href) << c.input;
    }
}

TEST(UrlParse, RejectsWhatTheStandardRejects)
{
    // With no base URL, "//h/p" and "?q" fail like any input lacking a scheme, and a scheme must
    // start with a letter. An authority fails when its host after "@" is empty or its port is
    // above 65535. For http, "09" fails because a part with a leading zero is read as octal.
    char const* const cases[] = {
        "", "   ", "1velm:x", "v_m:x", ":x", "velm", "//h/p", "?q",
        "velm://a b", "velm://h\\a", "velm://a^b", "velm://a[b]", "velm://h]/",
        "velm://@", "velm://a@", "velm://:80", "velm://h:65536", "velm://h:1a",
        "velm://[]", "velm://[1::2::3]", "velm://[::1", "velm://[::1.2.3]", "velm://[1:2:3:4:5:6:7:1.2.3.4]",
        "http://", "http://1.2.3.4.5/", "http://1.2.3.09/", "http://%25/", "http://a b/",
    };
    for (auto const* input : cases)
        EXPECT_TRUE(parse(input).is_error()) << input;
}

TEST(UrlParse, SpecialSchemesAreRecognisedAndParsed)
{
    // Special schemes lowercase the host, turn an empty path into "/" and drop the default port
    // 443. Backslashes act as slashes. In "0x7f.1" the last part fills the three low bytes, giving
    // 127.0.0.1. The host is percent-decoded, so %41 becomes a. In file URLs, localhost is dropped
    // and "C|" becomes the drive "C:", which ".." does not pop.
    HrefCase const cases[] = {
        { "HTTP://Ab.COM", "http://ab.com/" },
        { "https://h:443/a/../b?x'y", "https://h/b?x%27y" },
        { "http:\\\\a\\b", "http://a/b" },
        { "http://0x7f.1/", "http://127.0.0.1/" },
        { "http://%41.com", "http://a.com/" },
        { "ws:a", "ws://a/" },
        { "file:", "file:///" },
        { "file://localhost/C|/x/..", "file:///C:/" },
    };
    for (auto const& c : cases) {
        auto url = parse(c.input);
        ASSERT_FALSE(url.is_error()) << c.input << ": " << url.error_text();
        EXPECT_TRUE(url.value().is_special()) << c.input;
        EXPECT_EQ(url.value().serialize(), c.href) << c.input;
    }
}

TEST(UrlParse, ExposesComponents)
{
    // Fields hold components without their "?" and "#" delimiters, and the host keeps its case
    // because velm is not special.
    auto url = parse("velm://user:pw@Host:7/a/b?q=1#frag");
    ASSERT_FALSE(url.is_error());
    auto const& u = url.value();
    EXPECT_EQ(u.scheme, "velm");
    EXPECT_EQ(u.username, "user");
    EXPECT_EQ(u.password, "pw");
    EXPECT_EQ(u.host, "Host");
    EXPECT_EQ(u.port, 7);
    EXPECT_FALSE(u.has_opaque_path);
    EXPECT_EQ(u.path, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(u.query, "q=1");
    EXPECT_EQ(u.fragment, "frag");

    // A scheme not followed by "/" gives an opaque path: the rest lands in opaque_path, path stays
    // unused and there is no host.
    auto opaque = parse("velm:profile/12");
    ASSERT_FALSE(opaque.is_error());
    EXPECT_TRUE(opaque.value().has_opaque_path);
    EXPECT_EQ(opaque.value().opaque_path, "profile/12");
    EXPECT_FALSE(opaque.value().host.has_value());
}

// The program's own links: a table of non-special URLs of every shape a link
// can take (authority or not, opaque paths, dot segments, backslashes, hosts
// of every kind, ports, percent-encoding sets, "|"), with the standard's
// answer or its failure. Answers were cross-checked with another
// implementation of the standard.
TEST(UrlParse, VelmLinkConformance)
{
    struct Case {
        char const* input;
        std::optional<char const*> href; // none: the standard's parser fails
    };
    // A backslash fails in the host but stays literal in a non-special path, query and fragment.
    // "|" likewise fails in the host but not in a query. Non-special hosts are opaque, so "%41",
    // "0x10" and "xn--" labels are kept as written.
    Case const cases[] = {
        { "velm://auth?access=TOKEN&refresh=R", "velm://auth?access=TOKEN&refresh=R" },
        { "velm://title/5", "velm://title/5" },
        { "velm:title/5", "velm:title/5" },
        { "velm:/title/5", "velm:/title/5" },
        { "velm:///title", "velm:///title" },
        { "velm://h/a%2Fb", "velm://h/a%2Fb" },
        { "velm://h\\a", std::nullopt },
        { "velm:\\\\h\\a", "velm:\\\\h\\a" },
        { "velm://h/a\\b", "velm://h/a\\b" },
        { "velm://h?a\\b#c\\d", "velm://h?a\\b#c\\d" },
        { "velm://H.Example/\xC3""\x84""\xC3""\x96", "velm://H.Example/%C3%84%C3%96" },
        { "velm://xn--n3h/", "velm://xn--n3h/" },
        { "velm://h:0", "velm://h:0" },
        { "velm://h:65535", "velm://h:65535" },
        { "velm://h/%2e/x", "velm://h/x" },
        { "velm://h/a/.%2E/b", "velm://h/b" },
        { "velm:/.//x", "velm:/.//x" },
        { "velm://h/./", "velm://h/" },
        { "velm://h//a", "velm://h//a" },
        { "velm://h?#", "velm://h?#" },
        { "velm://h#a#b", "velm://h#a#b" },
        { "velm://h?a?b", "velm://h?a?b" },
        { "velm:?q", "velm:?q" },
        { "velm:#f", "velm:#f" },
        { "velm://[::]", "velm://[::]" },
        { "velm://[1:2::3]:4/", "velm://[1:2::3]:4/" },
        { "velm://1.2.3.4/", "velm://1.2.3.4/" },
        { "velm://0x10/", "velm://0x10/" },
        { "velm://%41/", "velm://%41/" },
        { "velm://a%20b/", "velm://a%20b/" },
        { "velm://h/\x09""\x0A""a", "velm://h/a" },
        { "velm:a\x7F", "velm:a%7F" },
        { "velm://u@h/", "velm://u@h/" },
        { "velm://u:@h/", "velm://u@h/" },
        { "velm://%40@h/", "velm://%40@h/" },
        { "velm://h:8080/p?x=1|access=y", "velm://h:8080/p?x=1|access=y" },
        { "velm://auth|x", std::nullopt },
        { "Velm+Ext.1-2://h/", "velm+ext.1-2://h/" },
        { "velm://h/\xF0""\x9F""\x98""\x80""?\xF0""\x9F""\x98""\x80""#\xF0""\x9F""\x98""\x80", "velm://h/%F0%9F%98%80?%F0%9F%98%80#%F0%9F%98%80" },
        { "velm://h/ /", "velm://h/%20/" },
        { "velm:   ", "velm:" },
        { "velm://h/%zz", "velm://h/%zz" },
        { "velm://h/?%zz", "velm://h/?%zz" },
        { "velm://h:65536", std::nullopt },
        { "velm://h:-1", std::nullopt },
        { "velm://a b", std::nullopt },
        { "velm://a<b", std::nullopt },
        { "velm://[::1]x", std::nullopt },
        { "velm://h|x/", std::nullopt },
        { "velm://%/", "velm://%/" },
        { "velm://h%00/", "velm://h%00/" },
    };
    for (auto const& c : cases) {
        auto url = parse(c.input);
        // The message, which reads value(), is only built when the expectation fails, that is when
        // the parse succeeded.
        if (!c.href) {
            EXPECT_TRUE(url.is_error()) << c.input << " parsed as " << url.value().serialize();
            continue;
        }
        ASSERT_FALSE(url.is_error()) << c.input << ": " << url.error_text();
        EXPECT_EQ(url.value().serialize(), *c.href) << c.input;
        // Serialising is idempotent: the href parses to itself.
        auto again = parse(url.value().serialize());
        ASSERT_FALSE(again.is_error()) << c.input;
        EXPECT_EQ(again.value().serialize(), *c.href) << c.input;
    }
}

}
