/*
 * Checks the context built from the compiled configuration: identity and window fields, plugin
 * settings, the permission set as the shell's checks apply it, and the embedded files. Every test
 * shares one context, built on first use.
 */
#include "src/program/context_from_config.h"

#include "config/settings.h"

#include <shell/acl.h>
#include <shell/assets.h>

#include <gtest/gtest.h>

namespace {

shell::AppContext const& context()
{
    // Built once for the whole test binary; release_value moves the context out of the result.
    static shell::AppContext value = velmora::create_context().release_value();
    return value;
}

TEST(Context, IdentityAndWindow)
{
    auto const& ctx = context();
    EXPECT_EQ(ctx.identity.product_name, "velmora");
    EXPECT_EQ(ctx.identity.version, "2.4.0");
    EXPECT_EQ(ctx.identity.identifier, "net.velmora.papp");
    ASSERT_EQ(ctx.windows.size(), 1u);
    auto const& window = ctx.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "velmora - аниме платформа");
    EXPECT_EQ(window.width, 1060);
    EXPECT_EQ(window.height, 700);
    EXPECT_EQ(window.min_width, 1024);
    EXPECT_EQ(window.min_height, 650);
    // window_from never sets max_width, resizable or fullscreen, so these rows check
    // WindowConfig's own defaults.
    EXPECT_FALSE(window.max_width.has_value());
    EXPECT_FALSE(window.decorations);
    EXPECT_TRUE(window.transparent);
    EXPECT_TRUE(window.resizable);
    EXPECT_FALSE(window.fullscreen);
    EXPECT_TRUE(window.shadow);
    EXPECT_TRUE(window.drag_drop);
    EXPECT_FALSE(window.incognito);
    EXPECT_FALSE(window.zoom_hotkeys);
    EXPECT_EQ(ctx.default_icon.width, 32);
    // 32 by 32 pixels at four bytes each give 4096.
    EXPECT_EQ(ctx.default_icon.rgba.size(), 4096u);
}

TEST(Context, ServiceSettings)
{
    auto const& plugins = context().plugins;
    EXPECT_EQ(plugins["deep-link"]["desktop"]["schemes"], nlohmann::json::array({ "velm" }));
    auto const& updater = plugins["updater"];
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    // The endpoint's host comes from the placeholder substitution done before parsing.
    EXPECT_EQ(updater["endpoints"][0], std::string(velmora::settings::update_host) + "/zavez/{{target}}/{{arch}}/manifest.json");
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
    EXPECT_EQ(updater["windows"]["installMode"], "passive");
}

struct PermissionCase {
    char const* command;
    char const* target; // a path below $APPDATA, an absolute path or an address; empty: no scope check
    bool allowed;
};

TEST(Context, PermissionSet)
{
    std::string const short_site(velmora::settings::short_site);
    std::string const web_site(velmora::settings::web_site);
    std::string const help_site(velmora::settings::help_site);
    std::filesystem::path const app_data = "/home/u/.local/share/net.velmora.papp";
    // Addresses are built from the settings, so the rows follow whichever sites the build
    // configures.
    std::string const anime = short_site + "/anime/42";
    std::string const account = web_site + "/account";
    std::string const help = help_site + "/?from=pc";
    std::string const look_alike = short_site + ".evil.example/anime/42";
    std::string const user_info = short_site + "@evil.example/";

    // Each row passes in stages: first the ACL check for window main on a local page, then, when
    // there is a target, the scope check. The look-alike and user-info addresses begin with an
    // allowed site's text but must still be refused. $APPDATA paths written with ".." or "."
    // segments are refused too.
    PermissionCase const cases[] = {
        { "plugin:window|toggle_maximize", "", true },
        { "plugin:window|start_dragging", "", true },
        { "plugin:window|set_see_through", "", true },
        { "plugin:window|maximize", "", false },
        { "plugin:window|set_size", "", false },
        { "plugin:process|restart", "", false },
        { "plugin:process|exit", "", false },
        { "plugin:deep-link|register", "", false },
        { "plugin:deep-link|get_current", "", true },
        { "plugin:deep-link|take_waiting", "", true },
        { "plugin:os|hostname", "", false },
        { "plugin:nothing|at_all", "", false },
        { "plugin:app|version", "", true },
        { "plugin:updater|download_and_install", "", true },
        { "plugin:opener|open_path", anime.c_str(), true },
        { "plugin:opener|open_path", account.c_str(), true },
        { "plugin:opener|open_path", help.c_str(), true },
        { "plugin:opener|open_path", "https://example.org/", false },
        { "plugin:opener|open_path", look_alike.c_str(), false },
        { "plugin:opener|open_path", user_info.c_str(), false },
        { "plugin:opener|open_url", "https://example.org/page", true },
        { "plugin:opener|open_url", "mailto:someone@example.org", true },
        { "plugin:opener|open_url", "file:///etc/passwd", false },
        { "plugin:opener|open_url", "javascript:alert(1)", false },
        { "plugin:fs|read_file", "$APPDATA/wallpaper", true },
        { "plugin:fs|write_file", "$APPDATA/wallpaper", true },
        { "plugin:fs|read_file", "$APPDATA/cache/animes.json", false },
        { "plugin:fs|read_file", "$APPDATA/../x", false },
        { "plugin:fs|read_file", "$APPDATA/./wallpaper", false },
        { "plugin:fs|read_file", "/etc/passwd", false },
        { "plugin:fs|mkdir", "$APPDATA/wallpaper", false },
    };

    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.target);
        auto checked = shell::check_permission(context().permissions, c.command, "main", shell::Origin::Local);
        std::string target = c.target;
        // A command the ACL refuses must be one marked not allowed, and the refusal must carry
        // this exact message.
        if (checked.is_error()) {
            EXPECT_FALSE(c.allowed);
            EXPECT_EQ(checked.error_text(), std::string("Command ") + c.command + " not allowed by ACL");
            continue;
        }
        // An empty target means the ACL answer alone decides.
        if (target.empty()) {
            EXPECT_TRUE(c.allowed);
            continue;
        }
        std::string_view command = c.command;
        bool in_scope;
        if (command.starts_with("plugin:fs|")) {
            // "$APPDATA" is eight characters, so "$APPDATA/wallpaper" becomes the app_data path
            // followed by "/wallpaper".
            if (target.starts_with("$APPDATA"))
                target = app_data.string() + target.substr(8);
            in_scope = shell::path_in_scope(checked.value(), target, app_data);
        } else {
            // open_path is checked against its command's scope only; other commands are checked
            // against it together with the global scopes.
            auto use = command == "plugin:opener|open_path" ? shell::ScopeUse::CommandOnly : shell::ScopeUse::CommandAndGlobal;
            in_scope = shell::url_in_scope(checked.value(), target, use);
        }
        EXPECT_EQ(in_scope, c.allowed);
    }

    // Grants are for the window "main" and local pages only.
    EXPECT_TRUE(shell::check_permission(context().permissions, "plugin:app|version", "other", shell::Origin::Local).is_error());
    // A remote page in the main window loses the grant too, just as the window "other" did on the
    // line above.
    EXPECT_TRUE(shell::check_permission(context().permissions, "plugin:app|version", "main", shell::Origin::Remote).is_error());
}

TEST(Context, EmbeddedFiles)
{
    auto index = shell::load_asset(context().assets, "/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
    std::string text(index->bytes.begin(), index->bytes.end());
    EXPECT_TRUE(index->decoded.size() == index->bytes.size());
    EXPECT_NE(text.find("<div id=\"root\">"), std::string::npos);
    EXPECT_NE(text.find("/assets/index-"), std::string::npos);

    // Asset keys are exact paths with a leading slash, so relative, case-changed, trailing-slash,
    // directory and ".." forms all miss.
    for (char const* missing : { "", "/", "index.html", "/INDEX.HTML", "/index.html/", "/assets", "/../index.html" })
        EXPECT_FALSE(shell::load_asset(context().assets, missing).has_value()) << missing;
}

}
