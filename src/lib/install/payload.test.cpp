/*
 * Tests of the package layout: a round trip through make_package and read_payload, a table of
 * damaged packages each refused with its exact message, and the rule for which paths may be
 * packed.
 */
#include "src/lib/install/payload.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmora::install {

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return { text.begin(), text.end() }; }

// The icon has no bytes, covering an empty entry, and the modes differ so that both are shown to
// survive.
std::vector<PackedFile> sample()
{
    // Split into two literals because a hex escape takes every following hex digit; joined, the
    // escape would swallow the E as well.
    return { { "bin/velmora", 0755, bytes("\x7f"
                                          "ELF program") },
        { "share/applications/velmora.desktop", 0644, bytes("[Desktop Entry]\n") },
        { "share/icons/hicolor/32x32/apps/velmora.png", 0644, {} } };
}

}

TEST(Payload, FilesComeBackAsTheyWerePackedAfterTheInstaller)
{
    auto installer = bytes("\x7f"
                           "ELF installer");
    auto package = make_package(installer, sample());
    ASSERT_FALSE(package.is_error()) << package.error_text();
    EXPECT_TRUE(std::equal(installer.begin(), installer.end(), package.value().begin()));
    auto files = read_payload(package.value());
    ASSERT_FALSE(files.is_error()) << files.error_text();
    ASSERT_EQ(files.value().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(files.value()[i].path, sample()[i].path);
        EXPECT_EQ(files.value()[i].mode, sample()[i].mode);
        EXPECT_EQ(files.value()[i].bytes, sample()[i].bytes);
    }
    EXPECT_EQ(make_package(installer, sample()).value(), package.value()) << "the same files give the same bytes";
}

TEST(Payload, ADamagedOrHostilePackageIsRefused)
{
    // The installer here is 3 bytes, so the first entry starts at offset 3: path length at 3, path
    // at 7, mode at 18 and size at 22; the offsets below rely on this.
    auto good = make_package(bytes("ELF"), sample()).release_value();
    // The trailer is the last mark-plus-16 bytes; its offset field follows the mark and its count
    // comes 8 bytes later.
    auto trailer_at = good.size() - payload_mark.size() - 16;
    // Each case changes its own copy of the good package.
    auto with = [&](auto change) {
        auto copy = good;
        change(copy);
        return copy;
    };
    auto set_u64 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    struct Case {
        char const* name;
        std::vector<std::uint8_t> package;
        char const* text;
    };
    // A missing last byte shifts where the mark is looked for, so a cut package reads as one
    // without files. A count of 4 runs out at the trailer on the fourth path length, while a count
    // of 2 leaves the third entry unread. "../velmora." has the same 11 bytes as "bin/velmora", so
    // only the path check can catch it.
    std::vector<Case> cases {
        { "a bare program", bytes("\x7f"
                                  "ELF"),
            "the package is damaged: it carries no files" },
        { "cut short at the end", std::vector<std::uint8_t>(good.begin(), good.end() - 1), "the package is damaged: it carries no files" },
        { "offset past the end", with([&](auto& b) { set_u64(b, trailer_at + payload_mark.size(), good.size()); }),
            "the package is damaged: its index is out of bounds" },
        { "too many files", with([&](auto& b) { set_u64(b, trailer_at + payload_mark.size() + 8, 1u << 30); }),
            "the package is damaged: its index is out of bounds" },
        { "one file more than there is", with([&](auto& b) { set_u64(b, trailer_at + payload_mark.size() + 8, 4); }),
            "the package is damaged: a file name is cut short" },
        { "a file less", with([&](auto& b) { set_u64(b, trailer_at + payload_mark.size() + 8, 2); }),
            "the package is damaged: bytes after its last file" },
        // The first file's size grown past the end of the payload.
        { "a size past the end", with([&](auto& b) { set_u64(b, 3 + 4 + 11 + 4, 1ull << 40); }),
            "the package is damaged: bin/velmora is cut short" },
        // "bin/velmora" turned into "../velmora."
        { "a path out of the prefix", with([&](auto& b) { std::memcpy(b.data() + 3 + 4, "../velmora.", 11); }),
            "the package is damaged: it names a file outside the prefix" },
    };
    for (auto const& c : cases) {
        auto read = read_payload(c.package);
        ASSERT_TRUE(read.is_error()) << c.name;
        EXPECT_EQ(read.error_text(), c.text) << c.name;
    }
}

TEST(Payload, OnlyPlainRelativePathsArePacked)
{
    for (auto path : { "bin/velmora", "share/icons/hicolor/32x32/apps/velmora.png", "a" })
        EXPECT_TRUE(is_packable_path(path)) << path;
    // Refused in turn: empty, absolute, leading .., .. deeper in, an empty part, a . part and a
    // trailing slash.
    for (auto path : { "", "/bin/velmora", "../velmora", "bin/../../x", "bin//velmora", "bin/./velmora", "bin/" })
        EXPECT_FALSE(is_packable_path(path)) << path;
    auto refused = make_package(bytes("ELF"), { { "/etc/passwd", 0644, {} } });
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error_text(), "not a path a package may hold: /etc/passwd");
}

}
