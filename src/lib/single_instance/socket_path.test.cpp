/*
 * Tests where the socket goes. The runtime folder is used when it is absolute and short enough;
 * otherwise a private folder under a fallback base is used, and it must be a real mode-0700 folder
 * of this user. The tests also check which runtime folders count as usable.
 */
#include "src/lib/single_instance/socket_path.h"
#include <testing/temporary_folder.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace velmora::single_instance;

TEST(SocketPath, UsesTheRuntimeFolderWhenItIsAbsolute)
{
    test_support::TemporaryFolder base { "velmora-si" };
    struct Case {
        std::optional<std::string_view> runtime;
        std::string expected;
    };
    // The expected fallback is <base>/net.velmora.papp-<uid>/net.velmora.papp-sim, used both when
    // no runtime folder is given and when it is relative.
    std::string const fallback = base.string() + "/net.velmora.papp-" + std::to_string(getuid()) + "/net.velmora.papp-sim";
    // socket_in trims a trailing slash, so the first two cases give the same path.
    Case const cases[] = {
        { "/run/user/1000", "/run/user/1000/net.velmora.papp-sim" },
        { "/run/user/1000/", "/run/user/1000/net.velmora.papp-sim" },
        { std::nullopt, fallback },
        { "relative/dir", fallback },
    };
    for (auto const& c : cases) {
        auto path = socket_path_for("net.velmora.papp", c.runtime, base.string(), getuid());
        ASSERT_FALSE(path.is_error()) << path.error_text();
        EXPECT_EQ(path.value(), c.expected);
    }
    // After the fallback cases, the private folder must exist as a real folder with exactly mode
    // 0700.
    struct stat info {};
    ASSERT_EQ(lstat((base.string() + "/net.velmora.papp-" + std::to_string(getuid())).c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SocketPath, RuntimeFolderMustBeAFolderThatCanBeWritten)
{
    test_support::TemporaryFolder base { "velmora-si" };
    std::string const folder = base.string() + "/runtime";
    std::string const file = base.string() + "/file";
    mkdir(folder.c_str(), 0700);
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    // Only the folder passes: the missing path fails stat, the regular file fails S_ISDIR, and a
    // path below a file cannot be stat-ed.
    EXPECT_TRUE(usable_runtime_folder(folder));
    EXPECT_FALSE(usable_runtime_folder(base.string() + "/missing"));
    EXPECT_FALSE(usable_runtime_folder(file));
    EXPECT_FALSE(usable_runtime_folder(file + "/below"));
}

TEST(SocketPath, RefusesAFallbackFolderOthersCouldReach)
{
    test_support::TemporaryFolder base { "velmora-si" };
    uid_t const uid = getuid();
    std::string const folder = base.string() + "/id-" + std::to_string(uid);
    struct Case {
        char const* what;
        void (*prepare)(std::string const& folder);
    };
    // Each case leaves something at the fallback folder's path that ensure_private_folder must
    // refuse: group or world bits, a link that lstat does not see as a folder, or a file.
    Case const cases[] = {
        { "group-readable folder", [](std::string const& f) { mkdir(f.c_str(), 0700); chmod(f.c_str(), 0750); } },
        { "world-writable folder", [](std::string const& f) { mkdir(f.c_str(), 0700); chmod(f.c_str(), 0777); } },
        { "symbolic link to a private folder", [](std::string const& f) { mkdir((f + "-real").c_str(), 0700); symlink((f + "-real").c_str(), f.c_str()); } },
        { "regular file", [](std::string const& f) { close(open(f.c_str(), O_CREAT | O_WRONLY, 0600)); } },
    };
    for (auto const& c : cases) {
        // Every case reuses the same folder name, so what the previous case left is cleared first.
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(folder + "-real");
        c.prepare(folder);
        EXPECT_TRUE(socket_path_for("id", std::nullopt, base.string(), uid).is_error()) << c.what;
    }
}

TEST(SocketPath, RefusesAFolderOfAnotherUser)
{
    // Only root can hand a folder to another uid with chown, so otherwise the test is skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to hand a folder to another user";
    test_support::TemporaryFolder base { "velmora-si" };
    std::string const folder = base.string() + "/id-" + std::to_string(getuid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), 4242, 4242), 0);
    EXPECT_TRUE(socket_path_for("id", std::nullopt, base.string(), getuid()).is_error());
}

TEST(SocketPath, ARuntimeFolderTooDeepForASocketFallsBackToThePrivateFolder)
{
    test_support::TemporaryFolder base { "velmora-si" };
    std::string const fallback = base.string() + "/net.velmora.papp-" + std::to_string(getuid()) + "/net.velmora.papp-sim";
    // sun_path holds 107 bytes and the end mark; "/net.velmora.papp-sim" is 21.
    struct Case {
        std::size_t folder_length;
        bool fits;
    };
    // fits_a_socket needs a path shorter than 108 bytes. A folder of 86 bytes gives 86 + 21 = 107,
    // which fits; 87 gives 108, so the fallback serves.
    Case const cases[] = { { 86, true }, { 87, false }, { 127, false } };
    for (auto const& c : cases) {
        // The folder is "/" followed by folder_length - 1 letters, so its whole length is
        // folder_length.
        std::string const runtime = "/" + std::string(c.folder_length - 1, 'r');
        auto path = socket_path_for("net.velmora.papp", std::string_view(runtime), base.string(), getuid());
        ASSERT_FALSE(path.is_error()) << path.error_text();
        EXPECT_EQ(path.value(), c.fits ? runtime + "/net.velmora.papp-sim" : fallback) << c.folder_length;
    }
    // No short place at all: refused, not cut.
    std::string const deep_base = base.string() + "/" + std::string(100, 'b');
    // A base with 100 extra letters makes the fallback socket path too long, and the 121-byte
    // runtime folder is too long as well, so socket_path_for must fail.
    ASSERT_EQ(mkdir(deep_base.c_str(), 0700), 0);
    EXPECT_TRUE(socket_path_for("net.velmora.papp", std::string_view("/" + std::string(120, 'r')), deep_base, getuid()).is_error());
}

}
