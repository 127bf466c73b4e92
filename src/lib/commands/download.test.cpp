/*
 * Tests download_file_from_url end to end against a loopback HTTP server whose answers come from
 * route(). Each test gets a fresh temporary folder and server, and fetch() passes the data folder
 * already resolved, so resolution is never involved unless a test passes an error itself. The
 * tests check the stored body and its size in mebibytes, the single request sent, the prefix of
 * each failing step, and that a failure leaves any older target and the folder free of temporary
 * files. Further cases cover kept permissions, the upper-case proxy variable, name checks made
 * before any folder or request, and TLS trust in test builds.
 */
#include "src/lib/commands/commands.h"

#include "config/settings.h"
#include "src/lib/commands/test_support.h"

#include <testing/temporary_folder.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using testing::http_response;
using testing::LoopbackServer;
using test_support::TemporaryFolder;

// Exactly 1048576 bytes, so /mebibyte must report 1.0 and /half, at 524288 bytes, 0.5.
std::string const mebibyte(1048576, 'x');

// Any path not listed gets a 500, which the download treats as a status failure, so an address
// that resolves to an unknown path still ends with the HTTP prefix.
std::string route(std::string const& path)
{
    if (path == "/missing")
        return http_response("HTTP/1.1 404 Not Found", "nope");
    if (path == "/broken")
        return http_response("HTTP/1.1 503 Service Unavailable", "busy");
    if (path == "/empty")
        return http_response("HTTP/1.1 200 OK", "");
    if (path == "/mebibyte")
        return http_response("HTTP/1.1 200 OK", mebibyte);
    if (path == "/half")
        return http_response("HTTP/1.1 200 OK", std::string(524288, 'h'));
    if (path == "/first")
        return http_response("HTTP/1.1 200 OK", "first body, the longer one");
    if (path == "/second")
        return http_response("HTTP/1.1 200 OK", "second");
    // A relative Location that libcurl follows, so the stored body is the one from /final.
    if (path == "/redirect")
        return http_response("HTTP/1.1 302 Found", "", "Location: /final\r\n");
    if (path == "/final")
        return http_response("HTTP/1.1 200 OK", "final body");
    // Refused, because redirects are limited to http and https; the failure carries the request
    // prefix.
    if (path == "/to-file")
        return http_response("HTTP/1.1 302 Found", "", "Location: file:///etc/passwd\r\n");
    // Redirects to itself until the cap of 10 redirects ends the transfer with a request error.
    if (path == "/loop")
        return http_response("HTTP/1.1 302 Found", "", "Location: /loop\r\n");
    // A 302 with no Location is not followed, and since only statuses 400 to 599 fail, its body is
    // stored as a success.
    if (path == "/no-target")
        return http_response("HTTP/1.1 302 Found", "kept anyway");
    // Promises 1000 bytes, sends 10 and closes; the headers are complete, so the failure carries
    // the body-read prefix.
    if (path == "/cut")
        return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n0123456789";
    return http_response("HTTP/1.1 500 Internal Server Error", "unknown route");
}

// data() stands for the resolved data folder and target() for frags/seg.ts inside it, the default
// folder and name of fetch().
class Download : public ::testing::Test {
protected:
    fs::path data() const { return m_temp.path() / "net.velmora.papp"; }
    fs::path target() const { return data() / "frags" / "seg.ts"; }

    // Fields in DownloadArgs order: relative_path, filename, url.
    ErrorOr<double> fetch(std::string url, std::string filename = "seg.ts", std::string folder = "frags") const
    {
        return download_file_from_url({ std::move(folder), std::move(filename), std::move(url) }, data());
    }

    LoopbackServer m_server { route };

private:
    TemporaryFolder m_temp { "velmora-commands" };
};

TEST_F(Download, stores_bodies_of_successful_answers)
{
    struct Case {
        char const* path;
        double mebibytes;
        std::string body;
    };
    // Sizes are byte counts over 1048576: "final body" is 10 bytes and "kept anyway" 11.
    Case const cases[] = {
        { "/empty", 0, "" },
        { "/mebibyte", 1, mebibyte },
        { "/half", 0.5, std::string(524288, 'h') },
        { "/redirect", 10 / 1048576.0, "final body" },
        { "/no-target", 11 / 1048576.0, "kept anyway" },
    };
    for (auto const& c : cases) {
        auto result = fetch(m_server.url(c.path));
        ASSERT_FALSE(result.is_error()) << c.path << ": " << result.error_text();
        // Exact equality holds because dividing these byte counts by a power of two is exact.
        EXPECT_EQ(result.value(), c.mebibytes) << c.path;
        EXPECT_EQ(testing::read_file(target()), c.body) << c.path;
    }
}

// The second body is shorter, so a leftover tail of the first would show in the comparison.
TEST_F(Download, second_download_replaces_the_first)
{
    ASSERT_FALSE(fetch(m_server.url("/first")).is_error());
    ASSERT_FALSE(fetch(m_server.url("/second")).is_error());
    EXPECT_EQ(testing::read_file(target()), "second");
}

TEST_F(Download, sends_one_plain_get)
{
    ASSERT_FALSE(fetch(m_server.url("/empty")).is_error());
    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("GET /empty HTTP/1.1\r\n")) << requests[0];
    EXPECT_NE(requests[0].find("\r\nAccept: */*\r\n"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[0].find("User-Agent"), std::string::npos) << requests[0];
}

TEST_F(Download, failures_answer_their_prefix_and_leave_an_older_file_untouched)
{
    testing::RefusedPort refused;
    struct Case {
        std::string url;
        std::string prefix;
    };
    // Statuses 404 and 503 carry the HTTP prefix; the cut body the body-read prefix; the file
    // redirect, the redirect loop, the file scheme, the refused port and the unparsable text all
    // the request prefix.
    Case const cases[] = {
        { m_server.url("/missing"), "Ошибка HTTP: " },
        { m_server.url("/broken"), "Ошибка HTTP: " },
        { m_server.url("/cut"), "Ошибка чтения тела: " },
        { m_server.url("/to-file"), "Ошибка запроса: " },
        { m_server.url("/loop"), "Ошибка запроса: " },
        { "file:///etc/passwd", "Ошибка запроса: " },
        { "http://127.0.0.1:" + std::to_string(refused.port()) + "/x", "Ошибка запроса: " },
        { "not an address", "Ошибка запроса: " },
        // A browser escapes the NUL and asks for "/second%00/x".
        { m_server.url("/second") + std::string("\0/x", 3), "Ошибка HTTP: " },
        { "http://[::1/x", "Ошибка запроса: invalid URL" },
    };
    // Runs once with no target and once with an older one, which every failure must leave reading
    // "older".
    for (bool older_file : { false, true }) {
        std::error_code ignored;
        fs::remove(target(), ignored);
        if (older_file) {
            fs::create_directories(target().parent_path());
            testing::write_file(target(), "older");
        }
        for (auto const& c : cases) {
            auto result = fetch(c.url);
            ASSERT_TRUE(result.is_error()) << c.url;
            EXPECT_TRUE(result.error_text().starts_with(c.prefix)) << c.url << ": " << result.error_text();
            // The prefix alone is not enough: each step appends its reason.
            EXPECT_GT(result.error_text().size(), c.prefix.size()) << "a reason follows the prefix";
            // The folder is created before the request, so it stays even when the request fails.
            EXPECT_TRUE(fs::is_directory(target().parent_path())) << c.url;
            if (older_file)
                EXPECT_EQ(testing::read_file(target()), "older") << c.url;
            else
                EXPECT_FALSE(fs::exists(target())) << c.url;
        }
    }
}

// The address is read as a browser reads it, so a playlist line with its line
// end, or an address with blanks or tabs, is fetched as the page would fetch it.
TEST_F(Download, addresses_are_read_as_a_browser_reads_them)
{
    std::string const base = m_server.url("/");
    struct Case {
        std::string url;
        std::string request_line;
    };
    // Blanks and line ends around the address go, tabs and line ends inside it are removed, blanks
    // are escaped as %20, dot segments are resolved and the fragment is dropped.
    Case const cases[] = {
        { base + "second\r", "GET /second HTTP/1.1" },
        { base + "second\r\n", "GET /second HTTP/1.1" },
        { " \t" + base + "second \n", "GET /second HTTP/1.1" },
        { base + "sec\tond", "GET /second HTTP/1.1" },
        { base + "sec\r\nond", "GET /second HTTP/1.1" },
        { base + "seg 1.ts", "GET /seg%201.ts HTTP/1.1" },
        { base + "second?a b", "GET /second?a%20b HTTP/1.1" },
        { base + "a/../second#part", "GET /second HTTP/1.1" },
    };
    for (auto const& c : cases) {
        auto before = m_server.requests().size();
        (void)fetch(c.url);
        auto requests = m_server.requests();
        ASSERT_EQ(requests.size(), before + 1) << c.url;
        EXPECT_TRUE(requests.back().starts_with(c.request_line + "\r\n")) << c.url << ": " << requests.back().substr(0, 60);
    }
    // An address with a trailing line end also stores its body.
    auto stored = fetch(base + "second\r");
    ASSERT_FALSE(stored.is_error()) << stored.error_text();
    EXPECT_EQ(testing::read_file(target()), "second");
}

// Sorted, so the comparison does not depend on directory order.
std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every outcome, success or failure, must leave only the target and the folder.ts directory, with
// no temporary file left behind.
TEST_F(Download, nothing_but_the_target_stays_in_the_folder)
{
    struct Case {
        char const* path;
        char const* filename;
        bool ok;
    };
    Case const cases[] = {
        { "/mebibyte", "seg.ts", true },
        { "/empty", "seg.ts", true },
        { "/cut", "seg.ts", false },
        { "/missing", "seg.ts", false },
        { "/redirect", "seg.ts", true },
        { "/to-file", "seg.ts", false },
        { "/mebibyte", "folder.ts", false },
        { "/empty", "folder.ts", false },
        { "/cut", "folder.ts", false },
    };
    // folder.ts is a directory, so each download aimed at it fails when the file is created.
    fs::create_directories(data() / "frags" / "folder.ts");
    for (auto const& c : cases) {
        std::error_code ignored;
        // Removed first so that only a successful case adds seg.ts.
        fs::remove(target(), ignored);
        auto result = fetch(m_server.url(c.path), c.filename);
        EXPECT_EQ(result.is_error(), !c.ok) << c.path << " " << c.filename;
        std::vector<std::string> expected { "folder.ts" };
        if (c.ok)
            expected.push_back("seg.ts");
        EXPECT_EQ(names_in(data() / "frags"), expected) << c.path << " " << c.filename;
    }
}

// With the target a directory, the body cannot be stored, yet it is still read to its end, so a
// cut body or a 404 reports its own error; only answers that succeed report the file error, an
// empty body included, since commit still creates the file.
TEST_F(Download, a_body_that_cannot_be_stored_answers_the_transfer_error_first)
{
    // Opening the target for writing now fails with EISDIR.
    fs::create_directories(target());
    struct Case {
        char const* path;
        std::string text;
    };
    Case const cases[] = {
        { "/cut", "Ошибка чтения тела: " },
        { "/missing", "Ошибка HTTP: HTTP status 404 Not Found for URL " + m_server.url("/missing") },
        { "/mebibyte", "Не удалось создать файл: Is a directory (os error 21)" },
        { "/empty", "Не удалось создать файл: Is a directory (os error 21)" },
    };
    for (auto const& c : cases) {
        auto result = fetch(m_server.url(c.path));
        ASSERT_TRUE(result.is_error()) << c.path;
        EXPECT_TRUE(result.error_text().starts_with(c.text)) << c.path << ": " << result.error_text();
        EXPECT_TRUE(fs::is_directory(target())) << c.path;
    }
}

TEST_F(Download, replacing_an_older_file_keeps_its_permissions)
{
    fs::create_directories(target().parent_path());
    // The replaced file is expected to keep each of the three modes set on the older one.
    for (auto mode : { fs::perms(0600), fs::perms(0640), fs::perms(0755) }) {
        testing::write_file(target(), "older");
        fs::permissions(target(), mode);
        ASSERT_FALSE(fetch(m_server.url("/second")).is_error());
        EXPECT_EQ(testing::read_file(target()), "second");
        EXPECT_EQ(fs::status(target()).permissions(), mode);
    }
}

// libcurl leaves an upper-case HTTP_PROXY alone for http addresses; the
// program honours it (unless http_proxy is set), and NO_PROXY still applies.
TEST_F(Download, the_upper_case_http_proxy_is_honoured)
{
    // Every request gets the same body, so the stored text shows whether the proxy was used.
    LoopbackServer proxy([](std::string const&) { return http_response("HTTP/1.1 200 OK", "through the proxy"); });
    struct Case {
        char const* label;
        std::vector<std::pair<char const*, std::string>> environment;
        std::string body;
    };
    std::string const proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // NO_PROXY naming the host bypasses the proxy; a lower-case http_proxy wins over HTTP_PROXY,
    // whose port 1 would otherwise be used.
    Case const cases[] = {
        { "HTTP_PROXY alone", { { "HTTP_PROXY", proxy_url } }, "through the proxy" },
        { "NO_PROXY names the host", { { "HTTP_PROXY", proxy_url }, { "NO_PROXY", "127.0.0.1" } }, "second" },
        { "http_proxy wins", { { "HTTP_PROXY", "http://127.0.0.1:1" }, { "http_proxy", proxy_url } }, "through the proxy" },
    };
    for (auto const& c : cases) {
        // All four are cleared first so that no case inherits the previous case's settings.
        for (auto const* name : { "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy" })
            ::unsetenv(name);
        for (auto const& [name, value] : c.environment)
            ::setenv(name, value.c_str(), 1);
        auto result = fetch(m_server.url("/second"));
        // Unset before asserting, because a failed ASSERT returns from the test and would leave
        // them set.
        for (auto const& [name, value] : c.environment)
            ::unsetenv(name);
        ASSERT_FALSE(result.is_error()) << c.label << ": " << result.error_text();
        EXPECT_EQ(testing::read_file(target()), c.body) << c.label;
    }
    ASSERT_FALSE(proxy.requests().empty());
    // A proxy is asked with the whole address.
    EXPECT_TRUE(proxy.requests().front().starts_with("GET " + m_server.url("/second") + " HTTP/1.1")) << proxy.requests().front();
}

// The exact text is prefix, status, reason phrase and address; without a redirect the effective
// address is the requested one.
TEST_F(Download, status_failure_names_the_status_and_the_address)
{
    auto result = fetch(m_server.url("/missing"));
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(), "Ошибка HTTP: HTTP status 404 Not Found for URL " + m_server.url("/missing"));
}

TEST_F(Download, names_that_are_not_plain_are_refused_before_any_folder_or_request)
{
    struct Case {
        char const* folder;
        char const* filename;
    };
    // Parent references, either kind of separator, a drive-letter form and absolute paths are all
    // refused by the name check.
    Case const cases[] = {
        { "frags", "../x.ts" },
        { "frags", "a/b.ts" },
        { "frags", "C:x.ts" },
        { "frags", "/abs.ts" },
        { "..", "x.ts" },
        { "a\\b", "x.ts" },
        { "\\x", "x.ts" },
        { "/tmp", "x.ts" },
    };
    for (auto const& c : cases) {
        auto result = fetch(m_server.url("/empty"), c.filename, c.folder);
        ASSERT_TRUE(result.is_error()) << c.folder << " " << c.filename;
        EXPECT_TRUE(result.error_text().starts_with("Недопустимое имя")) << result.error_text();
    }
    // Refused before the data folder is even created, and before any request.
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(Download, file_step_failures)
{
    // An empty name is the folder itself.
    auto folder = fetch(m_server.url("/second"), "");
    ASSERT_TRUE(folder.is_error());
    // The empty name resolves to the frags folder, which the probe opens and finds to be a
    // directory.
    EXPECT_EQ(folder.error_text(), "Не удалось создать файл: Is a directory (os error 21)");

    // A link planted in the folder is not followed out of it.
    fs::path outside = data().parent_path() / "outside.txt";
    testing::write_file(outside, "keep");
    // frags exists from the call above, which created it before failing.
    fs::create_symlink(outside, data() / "frags" / "planted.ts");
    auto planted = fetch(m_server.url("/second"), "planted.ts");
    ASSERT_TRUE(planted.is_error());
    EXPECT_TRUE(planted.error_text().starts_with("Не удалось создать файл: ")) << planted.error_text();
    // The link is refused rather than followed, so the file outside is unchanged.
    EXPECT_EQ(testing::read_file(outside), "keep");

    // An empty folder name is the data folder itself.
    ASSERT_FALSE(fetch(m_server.url("/second"), "top.ts", "").is_error());
    EXPECT_EQ(testing::read_file(data() / "top.ts"), "second");
}

TEST_F(Download, folder_failures_are_the_folder_errors)
{
    // An unresolved data folder is reported with its own prefix and text, after the names pass.
    auto unresolved = download_file_from_url({ "frags", "a.ts", m_server.url("/empty") }, base::Error::from("no home folder"));
    ASSERT_TRUE(unresolved.is_error());
    EXPECT_EQ(unresolved.error_text(), "Не удалось получить путь к AppData: no home folder");

    fs::create_directories(data());
    // frags is a regular file, so creating the folder fails before any request is sent.
    testing::write_file(data() / "frags", "a file, not a folder");
    auto blocked = fetch(m_server.url("/empty"));
    ASSERT_TRUE(blocked.is_error());
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(blocked.error_text().rfind("Не удалось создать папку cache: ", 0), 0u) << blocked.error_text();
    EXPECT_TRUE(m_server.requests().empty());
}

TEST(DownloadTls, the_stand_in_authority_is_trusted_in_test_builds_only)
{
    TemporaryFolder temp { "velmora-commands" };
    fs::path fixtures = VELMORA_TLS_FIXTURES;
    // The server presents the fixture leaf certificate; only a build whose settings add the
    // trusted authority can verify it.
    LoopbackServer server(route, testing::TlsIdentity { fixtures / "leaf.pem", fixtures / "leaf.key" });
    fs::path data = temp.path() / "net.velmora.papp";
    auto result = download_file_from_url({ "frags", "seg.ts", server.url("/second") }, data);
    // With no extra authority the system store alone is used, so verification fails at the request
    // step and nothing is stored.
    if (settings::trusted_authority_pem.empty()) {
        ASSERT_TRUE(result.is_error());
        EXPECT_TRUE(result.error_text().starts_with("Ошибка запроса: ")) << result.error_text();
        EXPECT_FALSE(fs::exists(data / "frags" / "seg.ts"));
    } else {
        ASSERT_FALSE(result.is_error()) << result.error_text();
        EXPECT_EQ(testing::read_file(data / "frags" / "seg.ts"), "second");
    }
}

}
}
