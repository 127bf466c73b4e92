#include <shell/services/fs.h>
#include <shell/services/websocket.h>

#include <gtest/gtest.h>

namespace {

TEST(FsPath, BaseFoldersAndEscapes)
{
    struct Case {
        char const* path;
        char const* base;
        char const* resolved; // nullptr: refused
    };
    Case const cases[] = {
        { "wallpaper", "AppConfig", "/d/wallpaper" },
        { "cache/animes.json", "AppConfig", "/d/cache/animes.json" },
        { "x", "AppLocalData", "/s/x" },
        { "../x", "AppConfig", nullptr },
        { "a/../../x", "AppConfig", nullptr },
        { "/etc/passwd", "AppConfig", nullptr },
        { "wallpaper", "Desktop", nullptr },
        { "wallpaper", "", nullptr },
        { "/d/wallpaper", "", "/d/wallpaper" },
        { "", "AppConfig", nullptr },
    };
    for (auto const& c : cases) {
        auto resolved = shell::resolve_fs_path(c.path, c.base, "/d", "/s", "/c");
        if (!c.resolved)
            EXPECT_FALSE(resolved.has_value()) << c.path << " in " << c.base;
        else
            EXPECT_EQ(resolved.value_or("(refused)"), c.resolved) << c.path << " in " << c.base;
    }
}

TEST(WebSocketMessage, OutgoingForms)
{
    using nlohmann::json;
    EXPECT_EQ(shell::websocket_outgoing_message("hi").value(), (json { { "type", "Text" }, { "data", "hi" } }));
    EXPECT_EQ(shell::websocket_outgoing_message(json::array({ 1, 2, 255 })).value()["type"], "Binary");
    auto close = json { { "type", "Close" }, { "data", { { "code", 1000 }, { "reason", "bye" } } } };
    EXPECT_EQ(shell::websocket_outgoing_message(close).value(), close);
    for (auto const& bad : { json(5), json(nullptr), json::array({ 256 }), json::array({ -1 }), json { { "type", 1 }, { "data", 2 } }, json { { "data", 2 } } }) {
        auto result = shell::websocket_outgoing_message(bad);
        ASSERT_TRUE(result.is_error()) << bad.dump();
        EXPECT_EQ(result.error_text(), "invalid `message` type, expected a `{ type: string, data: any }` object, a string or a numeric array");
    }
}

}
