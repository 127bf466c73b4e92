/*
 * Tests the checking side of the updater: filling the manifest URL from an endpoint template,
 * reading and validating the updater settings, reading the check call's options, and parsing
 * Content-Length values, RFC 3339 times and the manifest. Most tests walk a table of inputs, each
 * with the exact output or the exact error text expected. The wording of error messages is
 * therefore part of what these tests fix.
 */
#include "src/lib/updater/check.h"
#include "src/lib/updater/config.h"
#include "src/lib/updater/manifest.h"
#include "src/lib/updater/rfc3339.h"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace {

using Json = nlohmann::ordered_json;

TEST(ManifestUrl, FillsPlaceholdersInBothForms)
{
    struct Case {
        std::string_view endpoint;
        std::string_view version;
        std::string_view expected;
    };
    // Double-brace placeholders are filled whether they are written raw or percent-encoded. Here
    // target becomes linux and arch becomes x86_64, and the current version is percent-encoded
    // where needed, so "+" becomes %2B.
    Case const cases[] = {
        { "https://u.example/zavez/{{target}}/{{arch}}/manifest.json", "2.4.0", "https://u.example/zavez/linux/x86_64/manifest.json" },
        { "https://u.example/zavez/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D", "2.4.0",
            "https://u.example/zavez/linux/x86_64/2.4.0" },
        { "https://u.example/m?v={{current_version}}&t={{target}}", "2.4.0+1", "https://u.example/m?v=2.4.0%2B1&t=linux" },
        { "https://u.example/fixed/manifest.json", "2.4.0", "https://u.example/fixed/manifest.json" },
    };
    for (auto const& c : cases) {
        auto url = manifest_url(c.endpoint, c.version);
        ASSERT_FALSE(url.is_error()) << c.endpoint << ": " << url.error_text();
        EXPECT_EQ(url.value(), c.expected);
    }
    // An endpoint with a literal space must be refused.
    EXPECT_TRUE(manifest_url("https://u.example/a b/{{target}}", "2.4.0").is_error());
}

TEST(UpdaterConfig, RefusesMissingOrInsecureEndpoints)
{
    struct Case {
        std::vector<std::string> endpoints;
        Transport transport;
        std::string_view error; // empty: accepted
    };
    Case const cases[] = {
        { {}, Transport::SecureOnly, "Updater does not have any endpoints set." },
        { {}, Transport::DangerousAllowInsecure, "Updater does not have any endpoints set." },
        { { "http://u.example/{{target}}" }, Transport::SecureOnly, "The configured updater endpoint must use a secure protocol like `https`." },
        { { "https://a.example/", "http://b.example/" }, Transport::SecureOnly, "The configured updater endpoint must use a secure protocol like `https`." },
        { { "http://u.example/{{target}}" }, Transport::DangerousAllowInsecure, "" },
        { { "HTTPS://u.example/zavez/{{target}}/{{arch}}/manifest.json" }, Transport::SecureOnly, "" },
    };
    for (auto const& c : cases) {
        UpdaterConfig config;
        config.endpoints = c.endpoints;
        config.transport = c.transport;
        auto result = validate_config(config);
        // An empty expected text means the config must be accepted.
        if (c.error.empty())
            EXPECT_FALSE(result.is_error()) << result.error_text();
        else
            EXPECT_EQ(result.is_error() ? result.error_text() : "accepted", c.error);
    }
}

TEST(UpdaterConfig, ReadsTheServiceSection)
{
    struct Case {
        char const* section;
        InstallMode mode;
        std::vector<std::string> installer_args;
        Transport transport;
    };
    // Absent settings fall back to Passive, no installer arguments and SecureOnly. Both camelCase
    // and dashed keys are read, and a null "windows" counts as absent.
    Case const cases[] = {
        { R"({"endpoints":["https://u.example/m"],"pubkey":"k"})", InstallMode::Passive, {}, Transport::SecureOnly },
        { R"({"windows":{"installMode":"quiet","installerArgs":["/D=x","two words"]}})", InstallMode::Quiet, { "/D=x", "two words" }, Transport::SecureOnly },
        { R"({"windows":{"install-mode":"basicUi","installer-args":["/a"]}})", InstallMode::BasicUi, { "/a" }, Transport::SecureOnly },
        { R"({"windows":{"installMode":"passive"},"dangerousInsecureTransportProtocol":true})", InstallMode::Passive, {}, Transport::DangerousAllowInsecure },
        { R"({"dangerousInsecureTransportProtocol":false,"windows":null})", InstallMode::Passive, {}, Transport::SecureOnly },
    };
    for (auto const& c : cases) {
        auto config = config_from_json(nlohmann::json::parse(c.section));
        ASSERT_FALSE(config.is_error()) << c.section << ": " << config.error_text();
        EXPECT_EQ(config.value().install_mode, c.mode) << c.section;
        EXPECT_EQ(config.value().installer_args, c.installer_args) << c.section;
        EXPECT_EQ(config.value().transport, c.transport) << c.section;
    }
    auto full = config_from_json(nlohmann::json::parse(R"({"endpoints":["https://a.example/m","https://b.example/m"],"pubkey":"key"})"));
    ASSERT_FALSE(full.is_error());
    EXPECT_EQ(full.value().endpoints, (std::vector<std::string> { "https://a.example/m", "https://b.example/m" }));
    EXPECT_EQ(full.value().pubkey, "key");
}

TEST(UpdaterConfig, RefusesSectionsItCannotRead)
{
    struct Case {
        char const* section;
        std::string_view error;
    };
    // Mode names are matched case-sensitively, and a number is echoed as written. Errors for
    // dashed keys are reported under the camelCase name, as "installer-args" shows.
    Case const cases[] = {
        { R"({"windows":{"installMode":"silent"}})", R"(updater: `installMode` is silent, not one of "basicUi", "quiet" or "passive")" },
        { R"({"windows":{"install-mode":"Passive"}})", R"(updater: `installMode` is Passive, not one of "basicUi", "quiet" or "passive")" },
        { R"({"windows":{"installMode":3}})", R"(updater: `installMode` is 3, not one of "basicUi", "quiet" or "passive")" },
        { R"({"windows":{"installerArgs":"/S"}})", "updater: `installerArgs` must be a list of texts" },
        { R"({"windows":{"installer-args":[1]}})", "updater: `installerArgs` must be a list of texts" },
        { R"({"windows":[]})", "updater: `windows` must be an object" },
        { R"({"endpoints":"https://u.example/"})", "updater: `endpoints` must be a list of texts" },
        { R"({"pubkey":42})", "updater: `pubkey` must be a text" },
        { R"({"dangerousInsecureTransportProtocol":"yes"})", "updater: `dangerousInsecureTransportProtocol` must be true or false" },
        { R"([])", "updater: the settings must be an object" },
    };
    for (auto const& c : cases) {
        auto config = config_from_json(nlohmann::json::parse(c.section));
        ASSERT_TRUE(config.is_error()) << c.section;
        EXPECT_EQ(config.error_text(), c.error) << c.section;
    }
}

TEST(CheckOptions, ReadsTheCallsArguments)
{
    auto options = check_options_from_json(nlohmann::json::parse(
        R"({"headers":{"X-Channel":"beta","User-Agent":"mine/1"},"timeout":2500,"proxy":"http://127.0.0.1:3128","target":"custom","allowDowngrades":true})"));
    ASSERT_FALSE(options.is_error()) << options.error_text();
    auto const& o = options.value();
    // nlohmann::json keeps object keys sorted, so the headers come back with User-Agent before
    // X-Channel, whatever order the input had.
    EXPECT_EQ(o.request.headers, (std::vector<std::pair<std::string, std::string>> { { "User-Agent", "mine/1" }, { "X-Channel", "beta" } }));
    EXPECT_EQ(o.request.timeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(o.request.proxy, "http://127.0.0.1:3128");
    EXPECT_EQ(o.target, "custom");
    EXPECT_TRUE(o.allow_downgrades);

    // An empty object leaves every option unset.
    auto none = check_options_from_json(nlohmann::json::object());
    ASSERT_FALSE(none.is_error());
    EXPECT_TRUE(none.value().request.headers.empty());
    EXPECT_FALSE(none.value().request.timeout || none.value().request.proxy || none.value().target || none.value().allow_downgrades);

    struct Case {
        char const* args;
        std::string_view error;
    };
    // Header names that are empty or hold a space are refused, as are values that are not text or
    // that carry CR/LF; each error quotes the name. The timeout must be a non-negative number.
    Case const cases[] = {
        { R"({"headers":["X: y"]})", "invalid args `headers` for command `check`: expected an object of texts" },
        { R"({"headers":{"X":1}})", "invalid args `headers` for command `check`: `X` is not a valid header" },
        { R"({"headers":{"X":"a\r\nInjected: yes"}})", "invalid args `headers` for command `check`: `X` is not a valid header" },
        { R"({"headers":{"Bad Name":"v"}})", "invalid args `headers` for command `check`: `Bad Name` is not a valid header" },
        { R"({"headers":{"":"v"}})", "invalid args `headers` for command `check`: `` is not a valid header" },
        { R"({"timeout":-1})", "invalid args `timeout` for command `check`: expected a number of milliseconds" },
        { R"({"timeout":"5s"})", "invalid args `timeout` for command `check`: expected a number of milliseconds" },
        { R"({"proxy":5})", "invalid args `proxy` for command `check`: expected a text" },
        { R"({"target":["linux"]})", "invalid args `target` for command `check`: expected a text" },
        { R"({"allowDowngrades":"yes"})", "invalid args `allowDowngrades` for command `check`: expected true or false" },
    };
    for (auto const& c : cases) {
        auto result = check_options_from_json(nlohmann::json::parse(c.args));
        ASSERT_TRUE(result.is_error()) << c.args;
        EXPECT_EQ(result.error_text(), c.error) << c.args;
    }
}

TEST(ContentLength, OnlyWholeNumbersCount)
{
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> value;
    };
    // Surrounding spaces and tabs are allowed. Signs, exponents, inner spaces and values beyond 64
    // bits all give nullopt.
    Case const cases[] = {
        { "1000", 1000 }, { " 0 ", 0 }, { "\t42", 42 }, { "abc", std::nullopt }, { "", std::nullopt }, { "-1", std::nullopt },
        { "+5", std::nullopt }, { "1e3", std::nullopt }, { "12 34", std::nullopt }, { "99999999999999999999", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_content_length(c.text), c.value) << c.text;
}

TEST(UpdaterConfig, DefaultPointsAtTheUpdateHost)
{
    auto config = default_config();
    ASSERT_EQ(config.endpoints.size(), 1u);
    EXPECT_TRUE(config.endpoints[0].ends_with("/zavez/{{target}}/{{arch}}/manifest.json"));
    // The built-in key's length is fixed at 152 characters, and the default must pass its own
    // validation.
    EXPECT_EQ(config.pubkey.size(), 152u);
    EXPECT_EQ(config.install_mode, InstallMode::Passive);
    EXPECT_FALSE(validate_config(config).is_error());
}

TEST(Rfc3339, ParsesAndWritesAgain)
{
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    // Writing normalises the time: lowercase t and z become uppercase, -00:00 becomes Z, trailing
    // zeros of a fraction are dropped, and fractions are cut to nine digits. A leap second of 60
    // is accepted, with or without a fraction.
    Case const cases[] = {
        { "2024-05-01T12:30:00Z", "2024-05-01T12:30:00Z" },
        { "2024-05-01t12:30:00z", "2024-05-01T12:30:00Z" },
        { "2024-02-29T23:59:59.500+03:00", "2024-02-29T23:59:59.5+03:00" },
        { "2024-05-01T00:00:00.123456789123-05:30", "2024-05-01T00:00:00.123456789-05:30" },
        { "2024-05-01T00:00:00-00:00", "2024-05-01T00:00:00Z" },
        // A leap second.
        { "2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z" },
        { "2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60.5Z" },
    };
    for (auto const& c : cases) {
        auto time = parse_rfc3339(c.text);
        ASSERT_FALSE(time.is_error()) << c.text << ": " << time.error_text();
        auto written = format_rfc3339(time.value());
        ASSERT_FALSE(written.is_error());
        EXPECT_EQ(written.value(), c.written);
    }
}

TEST(Rfc3339, RejectsWithReason)
{
    struct Case {
        std::string_view text;
        std::string_view reason;
    };
    // Each failure reports the first problem met, reading left to right. 2023-02-29 fails on the
    // day because 2023 has no 29 February, a second of 61 fails even though 60 passes, and an
    // offset without a colon fails where the colon should be.
    Case const cases[] = {
        { "", "premature end of input" },
        { "2024-05-01", "premature end of input" },
        { "2024-05-01T12:30:00", "premature end of input" },
        { "2024-05-01 12:30:00Z", "invalid character, expected 'T'" },
        { "yesterday", "invalid character, expected a digit" },
        { "2023-02-29T00:00:00Z", "day out of range" },
        { "2024-13-01T00:00:00Z", "month out of range" },
        { "2024-05-01T24:00:00Z", "hour out of range" },
        { "2024-05-01T12:60:00Z", "minute out of range" },
        { "2016-12-31T23:59:61Z", "second out of range" },
        { "2024-05-01T12:30:00+0300", "invalid character, expected ':'" },
        { "2024-05-01T12:30:00Z trailing", "trailing input" },
        { "2024-05-01T12:30:00.Z", "invalid character, expected a digit" },
    };
    for (auto const& c : cases) {
        auto time = parse_rfc3339(c.text);
        ASSERT_TRUE(time.is_error()) << c.text;
        EXPECT_EQ(time.error_text(), c.reason) << c.text;
    }
}

TEST(Manifest, ReadsVersionNotesDateAndPackages)
{
    // The platforms object wins over the top-level "url", and unknown members such as "extra" are
    // kept only in raw.
    auto json = Json::parse(R"({"version":"v2.5.0","notes":"Новое","pub_date":"2024-05-01T12:30:00Z",
        "platforms":{"linux-x86_64":{"signature":"c2ln","url":"https://d.example/p"},"windows-x86_64":{"url":"w","signature":"s"}},
        "url":"ignored","extra":[1,2]})");
    auto manifest = parse_manifest(json);
    ASSERT_FALSE(manifest.is_error()) << manifest.error_text();
    EXPECT_EQ(manifest.value().version.to_string(), "2.5.0");
    EXPECT_EQ(manifest.value().notes, "Новое");
    ASSERT_TRUE(manifest.value().pub_date.has_value());
    EXPECT_EQ(manifest.value().pub_date->day, 1);
    // The dumps can match exactly because ordered_json keeps the input's key order.
    EXPECT_EQ(manifest.value().raw.dump(), json.dump());
    auto package = package_for(manifest.value(), "linux-x86_64");
    ASSERT_FALSE(package.is_error());
    EXPECT_EQ(package.value().url, "https://d.example/p");
    EXPECT_EQ(package.value().signature, "c2ln");

    auto missing = package_for(manifest.value(), "mac-arm");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error_text(), "the platform `mac-arm` was not found on the response `platforms` object");
}

TEST(Manifest, TopLevelPackageAndAliases)
{
    struct Case {
        std::string_view json;
        std::string_view version;
    };
    // Covers the "name" fallback, repeated leading 'v' letters, and null members that count as
    // absent. Without platforms, any platform key gets the top-level package.
    Case const cases[] = {
        { R"({"name":"2.6.0-beta.1","url":"https://d.example/p","signature":"s"})", "2.6.0-beta.1" },
        { R"({"version":"vv3.0.0+7","url":"https://d.example/p","signature":"s"})", "3.0.0+7" },
        { R"({"version":null,"name":"2.4.1","url":"https://d.example/p","signature":"s","notes":null,"pub_date":null})", "2.4.1" },
    };
    for (auto const& c : cases) {
        auto manifest = parse_manifest(Json::parse(c.json));
        ASSERT_FALSE(manifest.is_error()) << c.json << ": " << manifest.error_text();
        EXPECT_EQ(manifest.value().version.to_string(), c.version);
        EXPECT_FALSE(manifest.value().notes.has_value());
        EXPECT_FALSE(manifest.value().pub_date.has_value());
        auto package = package_for(manifest.value(), "linux-x86_64");
        ASSERT_FALSE(package.is_error());
        EXPECT_EQ(package.value().url, "https://d.example/p");
    }
}

TEST(Manifest, RejectsWithExactText)
{
    struct Case {
        std::string_view json;
        std::string_view error;
    };
    // The version must be a full three-part semver text, and semver's own error text is passed
    // through unchanged. Inside platforms, missing fields are reported with their entry key.
    Case const cases[] = {
        { R"({"version":"2.5.0","signature":"s"})", "the `url` field was not set on the updater response" },
        { R"({"version":"2.5.0","url":"u"})", "the `signature` field was not set on the updater response" },
        { R"({"version":"2.5.0","url":"u","signature":"s","pub_date":"1 May 2024"})", "invalid value for `pub_date`: invalid character, expected a digit" },
        { R"({"url":"u","signature":"s"})", "missing field `version`" },
        { R"({"version":"2.5","url":"u","signature":"s"})", "unexpected end of input while parsing minor version number" },
        { R"({"version":250,"url":"u","signature":"s"})", "invalid type for `version`: expected a string, found number" },
        { R"({"version":"2.5.0","platforms":{"linux-x86_64":{"url":"u"}}})", "missing field `signature` in `platforms.linux-x86_64`" },
        { R"({"version":"2.5.0","platforms":[]})", "invalid type for `platforms`: expected an object, found array" },
        { R"(["2.5.0"])", "invalid type: expected a JSON object, found array" },
    };
    for (auto const& c : cases) {
        auto manifest = parse_manifest(Json::parse(c.json));
        ASSERT_TRUE(manifest.is_error()) << c.json;
        EXPECT_EQ(manifest.error_text(), c.error) << c.json;
    }
}

}
}
