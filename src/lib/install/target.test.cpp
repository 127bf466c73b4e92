/*
 * Tests of where an update goes given an installed entry or none, and of how packed files map to
 * placements, with the program last and the entry rewritten. A third test checks that place_files
 * replaces every file or, when one cannot be written, leaves the old ones and no temporaries
 * behind.
 */
#include "src/lib/install/target.h"

#include <testing/temporary_folder.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace velmora::install {

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view text) { return { text.begin(), text.end() }; }

std::string read(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void write(fs::path const& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Leftover temporaries anywhere under `root`.
std::vector<std::string> temporaries(fs::path const& root)
{
    // Finds leftovers by the ".new-" part of the temporary names.
    std::vector<std::string> found;
    for (auto const& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().find(".new-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

}

TEST(Target, AnUpdateGoesWhereTheInstalledEntryPoints)
{
    struct Case {
        std::optional<std::string> entry;
        fs::path program;
    };
    // A quoted absolute path with a blank is taken with the given data_home; no entry and a bare
    // program name both fall back to /home/u/.local.
    std::vector<Case> cases {
        { "[Desktop Entry]\nExec=\"/opt/v m/bin/velmora\" %u\n", "/opt/v m/bin/velmora" },
        { std::nullopt, "/home/u/.local/bin/velmora" },
        { "[Desktop Entry]\nExec=velmora %u\n", "/home/u/.local/bin/velmora" }, // not a full path
    };
    for (auto const& c : cases) {
        auto target = target_for_update(c.entry, "/data", "/home/u");
        EXPECT_EQ(target.program, c.program);
        // Only the case whose program came from the entry keeps "/data".
        EXPECT_EQ(target.data_home, c.entry && c.program.string().starts_with("/opt") ? fs::path("/data") : fs::path("/home/u/.local/share"));
    }
}

TEST(Target, PackedFilesGoToTheirPlacesTheProgramLast)
{
    auto target = target_in_prefix("/p");
    auto placed = placements_for({ { "bin/velmora", 0755, bytes("new") }, { "share/applications/velmora.desktop", 0644, bytes("[Desktop Entry]\nExec=velmora %u\n") },
                                     { "share/icons/hicolor/32x32/apps/velmora.png", 0644, bytes("png") } },
        target);
    ASSERT_FALSE(placed.is_error()) << placed.error_text();
    std::vector<fs::path> paths;
    for (auto const& p : placed.value())
        paths.push_back(p.path);
    // The entry and the icon keep their packed order; the program moves from first to last.
    EXPECT_EQ(paths, (std::vector<fs::path> { "/p/share/applications/velmora.desktop", "/p/share/icons/hicolor/32x32/apps/velmora.png", "/p/bin/velmora" }));
    std::string entry(placed.value()[0].bytes.begin(), placed.value()[0].bytes.end());
    // Exec=velmora is replaced by the target path, which holds no reserved character and so stays
    // unquoted.
    EXPECT_EQ(entry, "[Desktop Entry]\nExec=/p/bin/velmora %u\n");

    // lib/ is no known place, so the whole list is refused.
    auto unknown = placements_for({ { "lib/evil.so", 0755, {} } }, target);
    ASSERT_TRUE(unknown.is_error());
    EXPECT_EQ(unknown.error_text(), "the package holds a file the installer has no place for: lib/evil.so");
}

TEST(Target, ReplacesEveryFileOrNone)
{
    test_support::TemporaryFolder folder("velmora-place");
    auto root = folder.path();
    // Old contents for the two files that will be replaced; the icon is new.
    write(root / "share/applications/velmora.desktop", "old entry");
    write(root / "bin/velmora", "old program");

    // Every file: the old ones are replaced, the modes set, nothing left beside them.
    auto ok = place_files({ { root / "share/applications/velmora.desktop", 0644, bytes("new entry") }, { root / "share/icons/x/velmora.png", 0644, bytes("png") },
        { root / "bin/velmora", 0755, bytes("new program") } });
    ASSERT_FALSE(ok.is_error()) << ok.error_text();
    EXPECT_EQ(read(root / "bin/velmora"), "new program");
    EXPECT_EQ(read(root / "share/icons/x/velmora.png"), "png");
    // The mode comes from the placement, not from the umask.
    EXPECT_EQ(fs::status(root / "bin/velmora").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_TRUE(temporaries(root).empty());

    // A file that cannot be written (its folder is a file) after one that
    // could: neither old file changes and no temporary stays.
    write(root / "blocked", "a file, not a folder");
    auto failed = place_files({ { root / "share/applications/velmora.desktop", 0644, bytes("newer entry") }, { root / "blocked/velmora.png", 0644, bytes("png") },
        { root / "bin/velmora", 0755, bytes("newer program") } });
    ASSERT_TRUE(failed.is_error());
    EXPECT_NE(failed.error_text().find("could not create " + (root / "blocked").string()), std::string::npos) << failed.error_text();
    // Still the contents from the successful call above.
    EXPECT_EQ(read(root / "share/applications/velmora.desktop"), "new entry");
    EXPECT_EQ(read(root / "bin/velmora"), "new program");
    EXPECT_EQ(temporaries(root), std::vector<std::string> {});
}

}
