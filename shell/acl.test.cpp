/*
 * Pins the matching rules with examples: glob_match in both modes, and the scope checks'
 * deny-first order, path form rules and CommandOnly use.
 */
#include <shell/acl.h>

#include <gtest/gtest.h>

namespace {

struct GlobCase {
    char const* pattern;
    char const* text;
    shell::GlobMode mode;
    bool matches;
};

TEST(Glob, PathsAndAddresses)
{
    using enum shell::GlobMode;
    GlobCase const cases[] = {
        { "/d/*", "/d/wallpaper", Path, true },
        { "/d/*", "/d/cache/animes.json", Path, false },
        { "/d/**", "/d/cache/animes.json", Path, true },
        { "/d/*.json", "/d/a.json", Path, true },
        { "/d/*.json", "/d/a.json.bak", Path, false },
        { "/d/*", "/dx/a", Path, false },
        { "https://s.net/**", "https://s.net/anime/1?x=2", Address, true },
        { "https://s.net/**", "https://s.net.evil.org/", Address, false },
        { "https://s.net/**", "https://s.net", Address, false },
        { "https://*", "https://anything/at/all", Address, true },
        { "https://*", "http://x/", Address, false },
        { "mailto:*", "mailto:a@b", Address, true },
        { "a*b*c", "aXXbYYc", Address, true },
        { "a*b*c", "aXXbYY", Address, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::glob_match(c.pattern, c.text, c.mode), c.matches) << c.pattern << " ~ " << c.text;
}

TEST(Scope, DenyWinsAndUnscopedGrantAddsNothing)
{
    shell::ResolvedScopes scopes;
    scopes.command_scopes.push_back({ { "$APPDATA/*" }, { "$APPDATA/secret" } });
    EXPECT_TRUE(shell::path_in_scope(scopes, "/a/wallpaper", "/a"));
    EXPECT_FALSE(shell::path_in_scope(scopes, "/a/secret", "/a"));
    EXPECT_FALSE(shell::path_in_scope(scopes, "/a/", "/a"));
    EXPECT_FALSE(shell::path_in_scope(scopes, "wallpaper", "/a"));

    shell::ResolvedScopes unscoped;
    EXPECT_FALSE(shell::path_in_scope(unscoped, "/a/wallpaper", "/a"));
    EXPECT_FALSE(shell::url_in_scope(unscoped, "https://x/", shell::ScopeUse::CommandAndGlobal));

    shell::ResolvedScopes global_only;
    global_only.global.allow.push_back("https://*");
    EXPECT_TRUE(shell::url_in_scope(global_only, "https://x/", shell::ScopeUse::CommandAndGlobal));
    EXPECT_FALSE(shell::url_in_scope(global_only, "https://x/", shell::ScopeUse::CommandOnly));
    EXPECT_FALSE(shell::url_in_scope(global_only, "https://x/ y", shell::ScopeUse::CommandAndGlobal));
}

}
