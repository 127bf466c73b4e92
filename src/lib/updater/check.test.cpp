/*
 * Tests check_for_update against the suite's local HTTPS server. Each test sets the server's
 * routes, runs a check with a configuration from config_for, and reads back an offer, a null
 * answer or an exact error text. The fixture's check always runs the app at version 2.4.0, so
 * every manifest version in the cases is judged against that. The server records each request, so
 * tests can count requests and read their method, path and headers. PendingUpdates and the options
 * parsed by check_options_from_json are also exercised here.
 */
#include "src/lib/updater/check.h"
#include "src/lib/updater/testing/support.h"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace {

using Json = nlohmann::ordered_json;

constexpr char manifest_path[] = "/zavez/linux/x86_64/manifest.json";

// The helpers share the suite's server s_server. serve replaces all routes with one answer on
// manifest_path, so a test that needs several routes sets them itself.
class Check : public testing::ServerSuite {
protected:
    // The default endpoint is a template. Filled with target linux and arch x86_64, it becomes
    // manifest_path, which is where serve puts the answer.
    UpdaterConfig config_for(std::vector<std::string> endpoints = { s_server->url("/zavez/{{target}}/{{arch}}/manifest.json") })
    {
        UpdaterConfig config;
        config.endpoints = std::move(endpoints);
        config.pubkey = testing::public_key("test");
        return config;
    }

    // Each check runs as app "velmora" at 2.4.0 with the test authority. Manifest versions above
    // 2.4.0 are therefore offers, and the others are not.
    base::ErrorOr<std::optional<PendingUpdate>> check(UpdaterConfig const& config)
    {
        return check_for_update(config, AppInfo { "velmora", "2.4.0", {} }, testing::test_trust());
    }

    void serve(int status, std::string body)
    {
        s_server->set_routes({ { manifest_path, { { "status", status }, { "body", std::move(body) } } } });
    }
};

// Covers both manifest shapes: a platforms map keyed by "linux-x86_64", and a flat manifest with
// url and signature at the top level.
TEST_F(Check, AnswersWithTheOffer)
{
    struct Case {
        std::string manifest;
        Json expected; // with rid 7
    };
    auto const platforms = R"({"linux-x86_64":{"url":"https://d.example/p.AppImage","signature":"c2ln"}})";
    // First case: the leading "v" is dropped from the version, the fraction ".250" comes back as
    // ".25", notes become body, and rawJson keeps the manifest as sent. Second case: the version
    // is read from "name", "2.4.0+1" is still offered over 2.4.0, and an absent date or notes
    // answers null.
    Case const cases[] = {
        { R"({"version":"v2.5.0","notes":"Исправления","pub_date":"2024-05-01T12:30:00.250+03:00","platforms":)" + std::string(platforms) + "}",
            Json::parse(R"({"rid":7,"currentVersion":"2.4.0","version":"2.5.0","date":"2024-05-01T12:30:00.25+03:00","body":"Исправления",
                "rawJson":{"version":"v2.5.0","notes":"Исправления","pub_date":"2024-05-01T12:30:00.250+03:00","platforms":)" + std::string(platforms) + "}}") },
        { R"({"name":"2.4.0+1","url":"https://d.example/p.AppImage","signature":"c2ln"})",
            Json::parse(R"({"rid":7,"currentVersion":"2.4.0","version":"2.4.0+1","date":null,"body":null,
                "rawJson":{"name":"2.4.0+1","url":"https://d.example/p.AppImage","signature":"c2ln"}})") },
    };
    for (auto const& c : cases) {
        serve(200, c.manifest);
        auto result = check(config_for());
        ASSERT_FALSE(result.is_error()) << result.error_text();
        ASSERT_TRUE(result.value().has_value()) << c.manifest;
        auto const& update = *result.value();
        // Member order is part of the answer, so compare the text.
        EXPECT_EQ(check_answer_json(7, update).dump(), c.expected.dump());
        EXPECT_EQ(update.package.url, "https://d.example/p.AppImage");
        EXPECT_EQ(update.package.signature, "c2ln");
        // config_for sets no install mode, so this is the configuration's default.
        EXPECT_EQ(update.install_mode, InstallMode::Passive);
    }
}

// A 204 answer keeps the check to a single request with nothing to parse, so only the request
// itself is examined.
TEST_F(Check, SendsJsonRequestToTheFilledAddress)
{
    serve(204, "");
    auto before = s_server->requests().size();
    auto result = check(config_for());
    ASSERT_FALSE(result.is_error()) << result.error_text();
    auto requests = s_server->requests();
    // Counted from before the check, because the server keeps the requests of earlier tests too.
    ASSERT_EQ(requests.size(), before + 1);
    auto const& request = requests.back();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["url"], manifest_path);
    EXPECT_EQ(request["headers"]["accept"], "application/json");
    EXPECT_EQ(request["headers"]["user-agent"], "velmora-updater/2.4.0");
}

// A version at or below 2.4.0 answers null even when the platforms map lacks linux-x86_64. A flat
// manifest at 2.4.0 without url or signature is still an error. A newer version missing the
// platform, a date-only pub_date and a four-part version each have their own message, while 404
// and 500 share one.
TEST_F(Check, NoUpdateOrFailureWithExactText)
{
    struct Case {
        int status;
        std::string_view body;
        std::string_view error; // empty: answers null
    };
    Case const cases[] = {
        { 204, "", "" },
        { 200, R"({"version":"2.4.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", "" },
        { 200, R"({"version":"2.4.0-rc.1","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", "" },
        { 200, R"({"version":"2.4.0"})", "the `url` field was not set on the updater response" },
        { 200, R"({"version":"2.4.0","url":"u"})", "the `signature` field was not set on the updater response" },
        { 200, R"({"version":"2.5.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
            "the platform `linux-x86_64` was not found on the response `platforms` object" },
        { 200, R"({"version":"2.5.0","url":"u","signature":"s","pub_date":"2024-05-01"})", "invalid value for `pub_date`: premature end of input" },
        { 200, R"({"version":"2.5.0.1","url":"u","signature":"s"})", "unexpected character '.' after patch version number" },
        { 404, "", "Could not fetch a valid release JSON from the remote" },
        { 500, "oops", "Could not fetch a valid release JSON from the remote" },
    };
    for (auto const& c : cases) {
        serve(c.status, std::string(c.body));
        auto result = check(config_for());
        // An empty expected error stands for a null answer.
        if (c.error.empty()) {
            ASSERT_FALSE(result.is_error()) << c.body << ": " << result.error_text();
            EXPECT_FALSE(result.value().has_value()) << c.body;
        } else {
            ASSERT_TRUE(result.is_error()) << c.body;
            EXPECT_EQ(result.error_text(), c.error) << c.body;
        }
    }
}

// Unlike a manifest with missing fields, a body that does not decode as JSON fails the check at
// once. /second would offer 2.5.0 but is never used.
TEST_F(Check, BodyThatIsNotJsonEndsTheCheckAtOnce)
{
    s_server->set_routes({
        { "/first", { { "status", 200 }, { "body", "<html>not json</html>" } } },
        { "/second", { { "status", 200 }, { "body", R"({"version":"2.5.0","url":"u","signature":"s"})" } } },
    });
    auto result = check(config_for({ s_server->url("/first"), s_server->url("/second") }));
    ASSERT_TRUE(result.is_error());
    EXPECT_TRUE(result.error_text().starts_with("error decoding response body: ")) << result.error_text();
}

// The outer object plus 511 arrays make 512 levels, the most accepted; 512 arrays make 513 and are
// refused. Far deeper arrays are refused the same way, and so are 100000 unclosed objects, which
// fail on depth rather than on the missing end.
TEST_F(Check, NestingOfTheManifestIsBound)
{
    // An ignored member as deep as a broken or hostile host could send: the
    // answer copies and dumps the manifest, which would recurse once a level.
    auto with_member = [](int depth) {
        return R"({"version":"2.5.0","url":"u","signature":"s","extra":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    struct Case {
        std::string body;
        std::string_view error; // empty: an offer
    };
    Case const cases[] = {
        { with_member(511), "" },
        { with_member(512), "error decoding response body: the JSON text nests deeper than 512 levels" },
        { with_member(100000), "error decoding response body: the JSON text nests deeper than 512 levels" },
        { R"({"version":"2.5.0","url":"u","signature":"s","extra":)" + [] {
              std::string objects;
              for (int i = 0; i < 100000; ++i)
                  objects += R"({"a":)";
              return objects;
          }(),
            "error decoding response body: the JSON text nests deeper than 512 levels" },
    };
    for (auto const& c : cases) {
        serve(200, c.body);
        auto result = check(config_for());
        if (c.error.empty()) {
            ASSERT_FALSE(result.is_error()) << c.body.size() << ": " << result.error_text();
            ASSERT_TRUE(result.value().has_value());
            // The extra member plays no part in the offer but is kept: rawJson dumps back to
            // exactly the text sent.
            EXPECT_EQ(check_answer_json(7, *result.value())["rawJson"].dump(), c.body);
        } else {
            ASSERT_TRUE(result.is_error()) << c.body.size();
            EXPECT_EQ(result.error_text(), c.error) << c.body.size();
        }
    }
}

// Endpoints are tried in order until one gives an offer or a no-update answer. An unreachable
// host, a manifest missing fields, or a 404 moves on to the next endpoint.
TEST_F(Check, TriesEndpointsInOrder)
{
    s_server->set_routes({
        { "/broken", { { "status", 200 }, { "body", R"({"version":"2.5.0"})" } } },
        { "/good", { { "status", 200 }, { "body", R"({"version":"2.5.0","url":"u","signature":"s"})" } } },
        { "/none", { { "status", 204 } } },
    });
    // Nothing listens on port 1 of loopback.
    auto const unreachable = std::string("https://127.0.0.1:1/manifest.json");
    struct Case {
        std::vector<std::string> endpoints;
        std::string_view error_prefix; // empty: an offer
    };
    Case const cases[] = {
        { { unreachable, s_server->url("/good") }, "" },
        { { s_server->url("/broken"), s_server->url("/good") }, "" },
        { { s_server->url("/missing"), s_server->url("/good") }, "" },
        // A later endpoint without a manifest keeps the error remembered earlier.
        { { s_server->url("/broken"), s_server->url("/missing") }, "the `url` field was not set on the updater response" },
        { { unreachable }, "error sending request for url (https://127.0.0.1:1/manifest.json): " },
    };
    for (auto const& c : cases) {
        auto result = check(config_for(c.endpoints));
        if (c.error_prefix.empty()) {
            ASSERT_FALSE(result.is_error()) << result.error_text();
            ASSERT_TRUE(result.value().has_value());
            EXPECT_EQ(result.value()->version.to_string(), "2.5.0");
        } else {
            ASSERT_TRUE(result.is_error());
            EXPECT_TRUE(result.error_text().starts_with(c.error_prefix)) << result.error_text();
        }
    }
    // A 204 from the first endpoint answers null at once, and /good is not consulted.
    auto none = check(config_for({ s_server->url("/none"), s_server->url("/good") }));
    ASSERT_FALSE(none.is_error());
    EXPECT_FALSE(none.value().has_value());
}

// Both refusals come from validating the configuration, so the server's request count must not
// change.
TEST_F(Check, RefusesConfigurationBeforeAnyRequest)
{
    serve(200, R"({"version":"2.5.0","url":"u","signature":"s"})");
    auto before = s_server->requests().size();
    struct Case {
        std::vector<std::string> endpoints;
        std::string_view error;
    };
    auto insecure = s_server->url("/zavez/{{target}}/{{arch}}/manifest.json");
    // s_server->url starts with "https"; replacing those five characters gives the same address
    // over plain http.
    insecure.replace(0, 5, "http");
    Case const cases[] = {
        { {}, "Updater does not have any endpoints set." },
        { { insecure }, "The configured updater endpoint must use a secure protocol like `https`." },
    };
    for (auto const& c : cases) {
        auto result = check(config_for(c.endpoints));
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error_text(), c.error);
    }
    EXPECT_EQ(s_server->requests().size(), before);
}

// Offers and downloaded packages share one id space. Each add returns a fresh id, and looking an
// id up as the other kind is an error.
TEST(PendingUpdates, KeepsEachOfferUnderItsOwnRid)
{
    PendingUpdates registry;
    PendingUpdate first;
    first.version = semver::parse("2.5.0").release_value();
    PendingUpdate second;
    second.version = semver::parse("2.6.0").release_value();
    auto first_rid = registry.add(first);
    auto second_rid = registry.add(second);
    auto package_rid = registry.add_package({ 1, 2, 3 });
    EXPECT_NE(first_rid, second_rid);
    EXPECT_NE(package_rid, second_rid);
    EXPECT_EQ(registry.find(first_rid).value().version.to_string(), "2.5.0");
    EXPECT_EQ(registry.find(second_rid).value().version.to_string(), "2.6.0");
    EXPECT_EQ(*registry.find_package(package_rid).value(), (std::vector<std::uint8_t> { 1, 2, 3 }));

    auto missing = registry.find(package_rid);
    ASSERT_TRUE(missing.is_error());
    // The error names the id that was asked for.
    EXPECT_EQ(missing.error_text(), "resource id " + std::to_string(package_rid) + " is invalid");
    EXPECT_TRUE(registry.find_package(first_rid).is_error());
}


// Options come from the call's JSON. allowDowngrades lets an older version through but never the
// same one. A custom target fills {{target}} in the address and forms the platform key
// "custom-x86_64".
TEST_F(Check, FollowsTheCallsOptions)
{
    auto const offer = [](char const* version, char const* platform) {
        return std::string(R"({"version":")") + version + R"(","platforms":{")" + platform
            + R"(":{"url":"https://d.example/p","signature":"c2ln"}}})";
    };
    struct Case {
        char const* name;
        char const* options;
        char const* path;
        std::string manifest;
        std::optional<std::string> offered; // the version, or none
    };
    Case const cases[] = {
        { "an older version is no offer", "{}", manifest_path, offer("2.3.0", "linux-x86_64"), std::nullopt },
        { "unless downgrades are allowed", R"({"allowDowngrades":true})", manifest_path, offer("2.3.0", "linux-x86_64"), "2.3.0" },
        { "the same version is never an offer", R"({"allowDowngrades":true})", manifest_path, offer("2.4.0", "linux-x86_64"), std::nullopt },
        { "a target of its own names address and platform", R"({"target":"custom"})", "/zavez/custom/x86_64/manifest.json",
            offer("2.5.0", "custom-x86_64"), "2.5.0" },
    };
    for (auto const& c : cases) {
        s_server->set_routes({ { c.path, { { "body", c.manifest } } } });
        auto options = check_options_from_json(nlohmann::json::parse(c.options));
        ASSERT_FALSE(options.is_error()) << c.name;
        auto result = check_for_update(config_for(), AppInfo { "velmora", "2.4.0", {} }, testing::test_trust(), options.value());
        ASSERT_FALSE(result.is_error()) << c.name << ": " << result.error_text();
        ASSERT_EQ(result.value().has_value(), c.offered.has_value()) << c.name;
        if (c.offered) {
            EXPECT_EQ(result.value()->version.to_string(), *c.offered) << c.name;
        }
    }

    // Headers travel with the request; one named like the updater's own replaces it.
    serve(204, "");
    auto with_headers = check_options_from_json(nlohmann::json::parse(R"({"headers":{"X-Channel":"beta","Accept":"text/plain"}})"));
    ASSERT_FALSE(check_for_update(config_for(), AppInfo { "velmora", "2.4.0", {} }, testing::test_trust(), with_headers.value()).is_error());
    // The recorded request's headers are looked up by lower-case name, whatever case was sent.
    auto const request = s_server->requests().back();
    EXPECT_EQ(request["headers"]["x-channel"], "beta");
    EXPECT_EQ(request["headers"]["accept"], "text/plain");

    // A time limit ends a check that waits on a slow host.
    s_server->set_routes({ { manifest_path, { { "body", offer("2.5.0", "linux-x86_64") }, { "pieces", { 10, 1000 } }, { "pauseMs", 3000 } } } });
    // The route sends its body in pieces of 10 and 1000 bytes with a 3000 ms pause. With a 300 ms
    // limit the check must end in a transport error within 2500 ms, before the pause is over.
    auto hurried = check_options_from_json(nlohmann::json::parse(R"({"timeout":300})"));
    auto started = std::chrono::steady_clock::now();
    auto timed_out = check_for_update(config_for(), AppInfo { "velmora", "2.4.0", {} }, testing::test_trust(), hurried.value());
    ASSERT_TRUE(timed_out.is_error());
    EXPECT_TRUE(timed_out.error_text().starts_with("error sending request for url (")) << timed_out.error_text();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
}

// The manifest decides what is installed and carries no signature: it never
// comes over plain http unless the configuration allows insecure transport.
TEST_F(Check, RedirectsStayOnHttps)
{
    auto const manifest = R"({"version":"2.5.0","platforms":{"linux-x86_64":{"url":"https://d.example/p","signature":"c2ln"}}})";
    s_server->set_routes({
        { manifest_path, { { "status", 302 }, { "headers", { { "Location", "http://127.0.0.1:9/manifest.json" } } } } },
        { "/moved", { { "status", 301 }, { "headers", { { "Location", s_server->url("/real.json") } } } } },
        { "/real.json", { { "body", manifest } } },
    });
    // The manifest address redirects to plain http. The default SecureOnly transport refuses that
    // as a transport error instead of following it.
    auto refused = check(config_for());
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.error_text().starts_with("error sending request for url (")) << refused.error_text();

    // A redirect from https to https is followed, and the manifest it leads to is used.
    auto followed = check(config_for({ s_server->url("/moved") }));
    ASSERT_FALSE(followed.is_error()) << followed.error_text();
    ASSERT_TRUE(followed.value().has_value());
    EXPECT_EQ(followed.value()->version.to_string(), "2.5.0");
}

}
}
