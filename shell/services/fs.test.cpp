/*
 * Table-driven tests of the fs path rules and file writes, plus the websocket outgoing forms. Path
 * resolution uses plain folder strings, header decoding checks exact error texts, and scope checks
 * run against real links built in a temporary folder. The write tests check that replacing keeps
 * permissions, that failures name their step, and that no temporary file stays behind.
 */
#include <shell/services/fs.h>
#include <shell/services/websocket.h>
#include <testing/temporary_folder.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

TEST(FsPath, BaseFoldersAndEscapes)
{
    struct Case {
        char const* path;
        char const* base;
        char const* resolved; // nullptr: refused
    };
    // Nothing on disk is touched here. "a/../../x" is refused for its ".." part before any
    // normalizing.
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

TEST(FsPath, PathHeaderIsDecodedOnce)
{
    struct Case {
        std::string header;
        char const* decoded; // nullptr: refused
    };
    // A lone "%", a non-hex digit and a short escape each fail in GLib. "%00" decodes to a NUL and
    // is refused, and a raw NUL is refused before decoding.
    Case const cases[] = {
        { "%D0%BE%D0%B1%D0%BE%D0%B8", "обои" },
        { "my%20wallpaper", "my wallpaper" },
        { "100%25", "100%" },
        // Once only: an encoded escape stays an escape.
        { "a%2541", "a%41" },
        { "wallpaper", "wallpaper" },
        { "", "" },
        { "100%", nullptr },
        { "%G0", nullptr },
        { "%D", nullptr },
        { "a%00b", nullptr },
        { std::string("a\0b", 3), nullptr },
    };
    for (auto const& c : cases) {
        auto decoded = shell::decode_path_header(c.header, "write_file");
        if (!c.decoded) {
            ASSERT_TRUE(decoded.is_error()) << c.header;
            EXPECT_EQ(decoded.error_text(), "invalid args `path` for command `write_file`: the path header is not a percent-encoded text");
        } else {
            ASSERT_FALSE(decoded.is_error()) << c.header;
            EXPECT_EQ(decoded.value(), c.decoded);
        }
    }
}

TEST(FsScope, LinksAreJudgedByWhereTheyLead)
{
    namespace fs = std::filesystem;
    // Builds a data folder with a subfolder and a file, and an outside folder with a file. The
    // links cover every kind: inside, relative, outside, dangling outside, folder outside, a
    // chain, a two-link loop, and a link to the data folder itself.
    test_support::TemporaryFolder root("fs-scope");
    fs::path data = root.path() / "data";
    fs::path outside = root.path() / "outside";
    fs::create_directories(data / "sub");
    fs::create_directories(outside);
    std::ofstream(data / "file") << "in";
    std::ofstream(outside / "secret") << "out";
    fs::create_symlink(data / "file", data / "in-link");
    fs::create_symlink("file", data / "relative-in-link");
    fs::create_symlink(outside / "secret", data / "out-link");
    fs::create_symlink(outside / "not-yet", data / "dangling-out");
    fs::create_symlink(outside, data / "dir-out");
    fs::create_symlink(data / "out-link", data / "chain-out");
    fs::create_symlink(data / "loop-b", data / "loop-a");
    fs::create_symlink(data / "loop-a", data / "loop-b");
    fs::create_symlink(data, root.path() / "data-link");

    shell::ResolvedScopes scopes;
    // The single scope names $APPDATA, and each case pairs it with its own app_data.
    scopes.command_scopes.push_back({ { "$APPDATA/**" }, {} });
    struct Case {
        fs::path path;
        fs::path app_data;
        bool allowed;
    };
    Case const cases[] = {
        { data / "file", data, true },
        { data / "not-yet", data, true },
        { data / "sub" / "not-yet", data, true },
        { data / "in-link", data, true },
        { data / "relative-in-link", data, true },
        { data / "out-link", data, false },
        { data / "dangling-out", data, false },
        { data / "dir-out" / "secret", data, false },
        { data / "dir-out" / "not-yet", data, false },
        { data / "chain-out", data, false },
        { data / "loop-a", data, false },
        { outside / "secret", data, false },
        // The data folder itself reached through a link stays usable.
        { root.path() / "data-link" / "file", root.path() / "data-link", true },
        { root.path() / "data-link" / "out-link", root.path() / "data-link", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::fs_path_in_scope(scopes, c.path, c.app_data), c.allowed) << c.path;
}

TEST(FsWrite, AnyNameTheFolderTakesCanBeWritten)
{
    char pattern[] = "/tmp/velmora-fs-XXXXXX";
    // mkdtemp fills in the XXXXXX of the pattern in place and creates the folder.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path folder = pattern;
    // 255 is the usual longest file name on Linux file systems.
    for (std::size_t length : { 1, 200, 255 }) {
        auto path = folder / std::string(length, 'w');
        shell::Bytes bytes { 'a', 'b' };
        auto written = shell::write_fs_file(path, bytes, shell::WriteMode::Replace);
        ASSERT_FALSE(written.is_error()) << length << ": " << written.error_text();
        // The permissions change to 0640 after the first write. They are checked after a second
        // replace, which also shrinks the file from 2 bytes to 1.
        std::filesystem::permissions(path, std::filesystem::perms(0640));
        ASSERT_FALSE(shell::write_fs_file(path, { 'c' }, shell::WriteMode::Replace).is_error());
        EXPECT_EQ(std::filesystem::file_size(path), 1u);
        EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
    }
    // Nothing but the written files stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 3);
    std::filesystem::remove_all(folder);
}

// The texts a failed write answers, word for word, and no temporary file left.
TEST(FsWrite, FailuresSayWhichStepAndLeaveNothing)
{
    char pattern[] = "/tmp/velmora-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path folder = pattern;
    std::filesystem::create_directory(folder / "a-folder");
    struct Case {
        std::filesystem::path path;
        shell::WriteMode mode;
        std::string error;
    };
    // A missing parent fails at open in both modes. A target that is a folder gets past open and
    // fails at the write step.
    Case const cases[] = {
        { folder / "missing" / "f", shell::WriteMode::Replace, "failed to open file at path: " + (folder / "missing" / "f").string() + " with error: No such file or directory (os error 2)" },
        { folder / "missing" / "f", shell::WriteMode::Append, "failed to open file at path: " + (folder / "missing" / "f").string() + " with error: No such file or directory (os error 2)" },
        { folder / "a-folder", shell::WriteMode::Replace, "failed to write file at path: " + (folder / "a-folder").string() + " with error: Is a directory (os error 21)" },
    };
    for (auto const& c : cases) {
        auto written = shell::write_fs_file(c.path, { 'x' }, c.mode);
        ASSERT_TRUE(written.is_error()) << c.path;
        EXPECT_EQ(written.error_text(), c.error);
    }
    // Only a-folder remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(folder);
}

TEST(WebSocketMessage, OutgoingForms)
{
    using nlohmann::json;
    // A string becomes Text, a numeric array becomes Binary, and a full `{ type, data }` object
    // passes through unchanged.
    EXPECT_EQ(shell::websocket_outgoing_message("hi").value(), (json { { "type", "Text" }, { "data", "hi" } }));
    EXPECT_EQ(shell::websocket_outgoing_message(json::array({ 1, 2, 255 })).value()["type"], "Binary");
    auto close = json { { "type", "Close" }, { "data", { { "code", 1000 }, { "reason", "bye" } } } };
    EXPECT_EQ(shell::websocket_outgoing_message(close).value(), close);
    // A bare number, null, an array entry outside 0 to 255, a non-string type and a missing type
    // all get the same text.
    for (auto const& bad : { json(5), json(nullptr), json::array({ 256 }), json::array({ -1 }), json { { "type", 1 }, { "data", 2 } }, json { { "data", 2 } } }) {
        auto result = shell::websocket_outgoing_message(bad);
        ASSERT_TRUE(result.is_error()) << bad.dump();
        EXPECT_EQ(result.error_text(), "invalid `message` type, expected a `{ type: string, data: any }` object, a string or a numeric array");
    }
}

}
