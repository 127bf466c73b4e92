/*
 * Tests download_package and download_and_verify against the suite's server, recording every
 * DownloadEvent through m_record. SetUp writes a 1000-byte package to a temporary folder, and
 * routes serve it with "bodyFile", so each case can compare the bytes received with m_package. The
 * cases pin the event order: Started, one Progress per piece, then Finished. They also check that
 * a refused status or a transport failure reports no events, that http targets are refused, and
 * the JSON shape of events.
 */
#include "src/lib/updater/testing/support.h"
#include "src/lib/updater/updater.h"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace {

using namespace testing;
using Kind = DownloadEvent::Kind;

class Download : public ServerSuite {
protected:
    // Byte i is i*7 truncated to 8 bits, so the package is not uniform and a misplaced piece would
    // show in the comparison.
    void SetUp() override
    {
        m_package_path = m_folder.path() / "package.bin";
        for (int i = 0; i < 1000; ++i)
            m_package.push_back(static_cast<std::uint8_t>(i * 7));
        write_bytes(m_package_path, m_package);
    }

    TemporaryFolder m_folder;
    Bytes m_package;
    std::filesystem::path m_package_path;
    std::vector<DownloadEvent> m_events;
    // Each event is copied, so a case can compare the whole sequence at once.
    DownloadEventCallback m_record = [this](DownloadEvent const& event) { m_events.push_back(event); };
};

TEST_F(Download, ReportsEachPieceBetweenStartAndFinish)
{
    struct Case {
        char const* name;
        nlohmann::json route;
        std::vector<DownloadEvent> events;
    };
    // Pieces of 600 and 400 bytes with a 200 ms pause arrive as two Progress events. Without
    // Content-Length, Started carries no length and all 1000 bytes arrive as one piece.
    Case const cases[] = {
        { "length known, two pieces",
            { { "bodyFile", m_package_path.string() }, { "pieces", { 600, 400 } }, { "pauseMs", 200 } },
            { { Kind::Started, 1000, 0 }, { Kind::Progress, {}, 600 }, { Kind::Progress, {}, 400 }, { Kind::Finished, {}, 0 } } },
        { "no Content-Length",
            { { "bodyFile", m_package_path.string() }, { "contentLength", false } },
            { { Kind::Started, std::nullopt, 0 }, { Kind::Progress, {}, 1000 }, { Kind::Finished, {}, 0 } } },
        // Not a number: the length is unknown and the body ends with the connection.
        { "Content-Length that is not a number",
            { { "bodyFile", m_package_path.string() }, { "contentLength", false }, { "headers", { { "Content-Length", "abc" }, { "Connection", "close" } } } },
            { { Kind::Started, std::nullopt, 0 }, { Kind::Progress, {}, 1000 }, { Kind::Finished, {}, 0 } } },
    };
    for (auto const& c : cases) {
        m_events.clear();
        s_server->set_routes({ { "/package", c.route } });
        auto bytes = download_package(s_server->url("/package"), "velmora-updater/2.4.0", m_record, test_trust());
        ASSERT_FALSE(bytes.is_error()) << c.name << ": " << bytes.error_text();
        EXPECT_EQ(bytes.value(), m_package) << c.name;
        EXPECT_EQ(m_events, c.events) << c.name;
    }
    // Only the last case's request is checked; every case sends the same headers.
    auto const request = s_server->requests().back();
    EXPECT_EQ(request["headers"]["accept"], "application/octet-stream");
    EXPECT_EQ(request["headers"]["user-agent"], "velmora-updater/2.4.0");
}

// The status goes into the error with its reason phrase inside backticks. A body, even when one is
// sent, never starts events.
TEST_F(Download, FailureStatusIsQuotedAndReportsNothing)
{
    struct Case {
        int status;
        std::string body;
        std::string_view error;
    };
    Case const cases[] = {
        { 404, "", "`Download request failed with status: 404 Not Found`" },
        { 500, "server trouble", "`Download request failed with status: 500 Internal Server Error`" },
        { 503, "", "`Download request failed with status: 503 Service Unavailable`" },
    };
    for (auto const& c : cases) {
        m_events.clear();
        s_server->set_routes({ { "/package", { { "status", c.status }, { "body", c.body } } } });
        auto bytes = download_package(s_server->url("/package"), "ua/1", m_record, test_trust());
        ASSERT_TRUE(bytes.is_error()) << c.status;
        EXPECT_EQ(bytes.error_text(), c.error);
        EXPECT_TRUE(m_events.empty()) << c.status;
    }
}

// No body means no piece, so there is no Started or Progress, only Finished. The empty bytes then
// fail verification against the package's signature.
TEST_F(Download, EmptyBodyFinishesThenFailsTheSignature)
{
    s_server->set_routes({ { "/empty", { { "body", "" } } } });
    auto result = download_and_verify(update_for("/empty", sign(m_package_path, "test")), public_key("test"), m_record, test_trust());
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(), "The signature verification failed");
    EXPECT_EQ(m_events, (std::vector<DownloadEvent> { { Kind::Finished, {}, 0 } }));
}

// Nothing listens on port 1 of loopback, so the failure is in the transport and no events are
// sent.
TEST_F(Download, UnreachableServerGivesTheClientError)
{
    auto bytes = download_package("https://127.0.0.1:1/package", "ua/1", m_record, test_trust());
    ASSERT_TRUE(bytes.is_error());
    EXPECT_TRUE(bytes.error_text().starts_with("error sending request for url (https://127.0.0.1:1/package): ")) << bytes.error_text();
    EXPECT_TRUE(m_events.empty());
}

TEST_F(Download, RedirectsStayOnHttpsUnlessAllowed)
{
    s_server->set_routes({
        { "/to-http", { { "status", 302 }, { "headers", { { "Location", "http://127.0.0.1:9/package" } } } } },
        { "/to-https", { { "status", 302 }, { "headers", { { "Location", s_server->url("/package") } } } } },
        { "/package", { { "bodyFile", m_package_path.string() } } },
    });
    // A plain address is refused like a redirect to one, before anything is asked.
    for (std::string url : { s_server->url("/to-http"), std::string("http://127.0.0.1:9/package") }) {
        auto refused = download_package(url, "ua/1", m_record, test_trust());
        ASSERT_TRUE(refused.is_error()) << url;
        // The error names the address that was asked for, not the redirect target, and contains
        // the refused scheme in quotes.
        EXPECT_TRUE(refused.error_text().starts_with("error sending request for url (" + url + "): ")) << refused.error_text();
        EXPECT_NE(refused.error_text().find("\"http\""), std::string::npos) << refused.error_text();
        EXPECT_TRUE(m_events.empty());
    }

    auto followed = download_package(s_server->url("/to-https"), "ua/1", m_record, test_trust());
    ASSERT_FALSE(followed.is_error()) << followed.error_text();
    EXPECT_EQ(followed.value(), m_package);

    // Allowed: the plain address is tried (and here nobody listens there).
    RequestOptions insecure;
    // Once http is allowed, the redirect to port 9 is followed and fails to connect; the error
    // then names that host.
    insecure.redirects_to_http = true;
    auto tried = download_package(s_server->url("/to-http"), "ua/1", m_record, test_trust(), insecure);
    ASSERT_TRUE(tried.is_error());
    EXPECT_NE(tried.error_text().find("127.0.0.1"), std::string::npos) << tried.error_text();
}

TEST_F(Download, UntrustedCertificateIsRefused)
{
    s_server->set_routes({ { "/package", { { "bodyFile", m_package_path.string() } } } });
    // The system store does not know the loopback authority.
    auto bytes = download_package(s_server->url("/package"), "ua/1", m_record, TlsTrust {});
    ASSERT_TRUE(bytes.is_error());
    EXPECT_TRUE(bytes.error_text().starts_with("error sending request for url (")) << bytes.error_text();
    EXPECT_TRUE(m_events.empty());
}

// "event" comes before "data". Finished has no data, and an unknown length is sent as null.
TEST(DownloadEventJson, HasTheChannelShape)
{
    struct Case {
        DownloadEvent event;
        std::string_view json;
    };
    Case const cases[] = {
        { { Kind::Started, 1000, 0 }, R"({"event":"Started","data":{"contentLength":1000}})" },
        { { Kind::Started, std::nullopt, 0 }, R"({"event":"Started","data":{"contentLength":null}})" },
        { { Kind::Progress, {}, 600 }, R"({"event":"Progress","data":{"chunkLength":600}})" },
        { { Kind::Finished, {}, 0 }, R"({"event":"Finished"})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(download_event_json(c.event).dump(), c.json);
}

}
}
