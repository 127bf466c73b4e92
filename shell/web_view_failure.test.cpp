/*
 * Tests that WebKit's helper start failures are known by their message prefix, and that the first
 * helper in a folder that is missing, not executable or not a regular file is named.
 */
#include <shell/web_view_failure.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

TEST(WebViewFailure, WebKitsStartFailuresAreKnownByTheirMessage)
{
    struct Case {
        char const* message;
        bool start_failure;
    };
    // The last case holds a known text that is not at the start, and it must not match because
    // only a prefix counts.
    Case const cases[] = {
        { "Unable to spawn a new child process: Failed to spawn child process “/x/WebKitWebProcess” (No such file or directory)", true },
        { "Unable to fork a new child process: Resource temporarily unavailable", true },
        { "readPIDFromPeer: Unexpected short read from PID socket. (This usually means the auxiliary process crashed immediately.)", true },
        { "", false },
        { "GDBus connection failed", false },
        { "failed: Unable to spawn a new child process", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::is_web_view_start_failure(c.message), c.start_failure) << c.message;
}

TEST(WebViewFailure, HelpersThatCannotRunAreNamed)
{
    namespace fs = std::filesystem;
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array and not a
    // literal.
    char name[] = "/tmp/web-helpers-XXXXXX";
    fs::path folder = mkdtemp(name);
    auto make = [&](char const* helper, fs::perms perms) {
        std::ofstream(folder / helper) << "#!/bin/sh\n";
        fs::permissions(folder / helper, perms);
    };
    auto const runnable = fs::perms::owner_all;
    // The network helper is checked first, so an empty folder names it rather than the web helper.
    EXPECT_EQ(shell::unusable_web_view_helper(folder), folder / "WebKitNetworkProcess") << "an empty folder";
    make("WebKitNetworkProcess", runnable);
    EXPECT_EQ(shell::unusable_web_view_helper(folder), folder / "WebKitWebProcess") << "one of two";
    make("WebKitWebProcess", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(shell::unusable_web_view_helper(folder), folder / "WebKitWebProcess") << "not executable";
    fs::remove(folder / "WebKitWebProcess");
    // A folder passes stat, and X_OK may hold for it as a searchable folder, but it fails the
    // regular-file test.
    fs::create_directory(folder / "WebKitWebProcess");
    EXPECT_EQ(shell::unusable_web_view_helper(folder), folder / "WebKitWebProcess") << "a folder";
    fs::remove(folder / "WebKitWebProcess");
    make("WebKitWebProcess", runnable);
    EXPECT_EQ(shell::unusable_web_view_helper(folder), std::nullopt);
    fs::remove_all(folder);
}

}
