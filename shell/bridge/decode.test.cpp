#include <shell/bridge/decode.h>

#include <gtest/gtest.h>

namespace {

std::string nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BridgeDecode, NestingIsBoundAt512Levels)
{
    struct Case {
        std::string text;
        bool accepted;
    };
    std::string const deep_objects = [] {
        std::string text;
        for (int i = 0; i < 513; ++i)
            text += "{\"a\":";
        return text + "1" + std::string(513, '}');
    }();
    Case const cases[] = {
        { nested(512), true },
        { nested(513), false },
        { "{\"data\":" + nested(511) + "}", true },
        { "{\"data\":" + nested(512) + "}", false },
        { deep_objects, false },
        // Far deeper than any stack: refused without walking it.
        { nested(300000), false },
        { std::string(300000, '['), false },
    };
    for (auto const& c : cases) {
        auto parsed = shell::parse_call_json(c.text);
        EXPECT_EQ(!parsed.is_error(), c.accepted) << c.text.size();
        if (!c.accepted) {
            EXPECT_EQ(parsed.error_text(), "invalid args: the IPC call's arguments nest deeper than 512 levels") << c.text.size();
        }
    }
}

TEST(BridgeDecode, MalformedTextIsAnArgumentError)
{
    for (std::string text : std::vector<std::string> { "", "{", "{\"a\":}", "[1,]", "\"\\x\"", "nul", std::string("\"a\0b\"", 5) }) {
        auto parsed = shell::parse_call_json(text);
        ASSERT_TRUE(parsed.is_error()) << text;
        EXPECT_EQ(parsed.error_text(), "invalid args: the IPC call's arguments are not JSON") << text;
    }
}

TEST(BridgeDecode, LoneSurrogatesBecomeReplacementCharacters)
{
    struct Case {
        char const* json;
        std::string decoded;
    };
    Case const cases[] = {
        { R"("\ud800")", "\xEF\xBF\xBD" },
        { R"("\udc00")", "\xEF\xBF\xBD" },
        { R"("a\ud83dZ")", "a\xEF\xBF\xBDZ" },
        { R"("\ud83d\ude00")", "\xF0\x9F\x98\x80" },        // a pair stays one character
        { R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD" }, // a pair in the wrong order is two lone ones
        { R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80" },
        { R"("\\ud800")", "\\ud800" },                       // an escaped backslash, not an escape
        { R"("\"\ud800")", "\"\xEF\xBF\xBD" },
        { R"("a\u0000b")", std::string("a\0b", 3) },         // NUL is a character like any other
    };
    for (auto const& c : cases) {
        auto parsed = shell::parse_call_json(std::string("{\"data\":") + c.json + "}");
        ASSERT_FALSE(parsed.is_error()) << c.json << ": " << parsed.error_text();
        EXPECT_EQ(parsed.value()["data"].get<std::string>(), c.decoded) << c.json;
    }
    // Outside strings nothing is touched: keys are strings too.
    auto parsed = shell::parse_call_json(R"({"\ud800":"\ud800"})");
    ASSERT_FALSE(parsed.is_error());
    EXPECT_EQ(parsed.value().begin().key(), "\xEF\xBF\xBD");
}

TEST(BridgeDecode, BatchBodiesSplitIntoNameAndArgumentLines)
{
    using Calls = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string body;
        Calls calls;
    };
    Case const cases[] = {
        { "", {} },
        { "\"a\"\n{}", { { "\"a\"", "{}" } } },
        { "\"a\"\n{}\n\"b\"\n{\"x\":1}", { { "\"a\"", "{}" }, { "\"b\"", "{\"x\":1}" } } },
        // A name without its arguments line gets none, which do not parse.
        { "\"a\"\n{}\n\"b\"", { { "\"a\"", "{}" }, { "\"b\"", "" } } },
        { "\"a\"\n", { { "\"a\"", "" } } },
        { "\n\n", { { "", "" }, { "", "" } } },
        // NUL is a character of a line like any other.
        { std::string("\"a\0\"\n[\0]", 8), { { std::string("\"a\0\"", 4), std::string("[\0]", 3) } } },
    };
    for (auto const& c : cases) {
        Calls got;
        for (auto const& call : shell::split_batch(c.body))
            got.emplace_back(call.name, call.args);
        EXPECT_EQ(got, c.calls) << c.body;
    }
    // A long batch: every call, none merged, in a time linear in its size.
    std::string body;
    for (int i = 0; i < 100000; ++i)
        body += (i ? "\n" : "") + std::string("\"plugin:app|version\"\n{}");
    auto calls = shell::split_batch(body);
    ASSERT_EQ(calls.size(), 100000u);
    EXPECT_EQ(calls.back().name, "\"plugin:app|version\"");
    EXPECT_EQ(calls.back().args, "{}");
}

TEST(BridgeDecode, CommandNamesAreJsonStrings)
{
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    Case const cases[] = {
        { "\"plugin:fs|read_file\"", "plugin:fs|read_file" },
        { "\"a\\nb\"", "a\nb" },                  // escaped: no raw newline reaches the message
        { "\"\\ud800x\"", "\xEF\xBF\xBDx" },      // a lone surrogate mended
        { "\"a\\\"b\"", "a\"b" },                 // a quote inside takes the long way, not the quick one
        { "\"\"", "" },
        { "plugin:app|version", std::nullopt },   // not JSON text
        { "\"open", std::nullopt },
        { "7", std::nullopt },
        { "[\"read_json\"]", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::command_name(c.text), c.name) << c.text;
}

TEST(BridgeDecode, StringMessagesAfterTheTokenLine)
{
    using Kind = shell::StringMessage::Kind;
    struct Case {
        std::string rest;
        Kind kind;
        std::string first;  // name or body
        std::string second; // args
        std::uint64_t id { 0 };
        std::size_t index { 0 };
        std::vector<std::size_t> counts {};
    };
    Case const cases[] = {
        { "\n\"read_json\"\n{\"filename\":\"a\"}", Kind::Call, "\"read_json\"", "{\"filename\":\"a\"}" },
        { "\n\"a\"\n", Kind::Call, "\"a\"", "" },
        { "\n\"a\"", Kind::Refused, "", "" }, // a name without its arguments line
        { "\n*\n\"a\"\n{}\n\"b\"\n{}", Kind::Batch, "\"a\"\n{}\n\"b\"\n{}", "" },
        { "\n*\n", Kind::Batch, "", "" },
        { "\n*", Kind::Refused, "", "" },
        { "\n+7", Kind::Late, "", "", 7 },
        { "\n+18446744073709551615", Kind::Late, "", "", 18446744073709551615u },
        { "\n+18446744073709551616", Kind::Refused, "", "" }, // past 64 bits
        { "\n+", Kind::Refused, "", "" },
        { "\n+7x", Kind::Refused, "", "" },
        { "\n+-7", Kind::Refused, "", "" },
        { "\n-4:2", Kind::Piece, "", "", 4, 2 },
        { "\n-4:", Kind::Refused, "", "" },
        { "\n-4", Kind::Refused, "", "" },
        { "\n-:2", Kind::Refused, "", "" },
        { "\n-4:2:1", Kind::Refused, "", "" },
        { "", Kind::Refused, "", "" },
        { "*\n\"a\"\n{}", Kind::Refused, "", "" }, // no line break after the token
        // A call whose long texts follow in pieces, and its pieces.
        { "\n>3:2,1\n\"write_json\"\n{\"data\":{\"__shellText\":0}}", Kind::Pieced, "\"write_json\"", "{\"data\":{\"__shellText\":0}}", 3, 0, { 2, 1 } },
        { "\n>3:4\n\"a\"\n", Kind::Pieced, "\"a\"", "", 3, 0, { 4 } },
        { "\n>3:1,1,1,1\n\"a\"\n{}", Kind::Pieced, "\"a\"", "{}", 3, 0, { 1, 1, 1, 1 } }, // as many counts as allowed
        { "\n>3:1,1,1,1,1\n\"a\"\n{}", Kind::Refused, "", "" },                             // one more
        { "\n>3:18446744073709551616\n\"a\"\n{}", Kind::Refused, "", "" },                  // a count past 64 bits
        { "\n>3:0\n\"a\"\n{}", Kind::Pieced, "\"a\"", "{}", 3, 0, { 0 } },                // refused when opened
        { "\n>3:2,\n\"a\"\n{}", Kind::Refused, "", "" },
        { "\n>3:,2\n\"a\"\n{}", Kind::Refused, "", "" },
        { "\n>3: 2\n\"a\"\n{}", Kind::Refused, "", "" },
        { "\n>3:2\r\n\"a\"\n{}", Kind::Refused, "", "" }, // CRLF is not a line break here
        { "\n>3\n\"a\"\n{}", Kind::Refused, "", "" },
        { "\n>3:2\n\"a\"", Kind::Refused, "", "" },         // a name without its arguments line
        { "\n>:2\n\"a\"\n{}", Kind::Refused, "", "" },
        { "\n=3:0\nthe piece", Kind::TextPiece, "the piece", "", 3, 0 },
        // All after the first line is the piece: line breaks, CRLF, NUL.
        { std::string("\n=3:7\n\n\r\n\0=1:2\n", 15), Kind::TextPiece, std::string("\n\r\n\0=1:2\n", 9), "", 3, 7 },
        { "\n=3:0\n", Kind::TextPiece, "", "", 3, 0 },
        { "\n=3:0", Kind::Refused, "", "" },
        { "\n=3:0\r\nx", Kind::Refused, "", "" },
        { "\n=3\nx", Kind::Refused, "", "" },
        { "\n=3:-1\nx", Kind::Refused, "", "" },
        { "\n=3:18446744073709551616\nx", Kind::Refused, "", "" },
        { std::string("\n=3:0\0\nx", 8), Kind::Refused, "", "" },
    };
    for (auto const& c : cases) {
        auto decoded = shell::decode_string_message(c.rest, 4);
        ASSERT_EQ(decoded.kind, c.kind) << c.rest;
        if (c.kind == Kind::Call || c.kind == Kind::Pieced) {
            EXPECT_EQ(decoded.name, c.first) << c.rest;
            EXPECT_EQ(decoded.args, c.second) << c.rest;
        }
        if (c.kind == Kind::Batch || c.kind == Kind::TextPiece) {
            EXPECT_EQ(decoded.body, c.first) << c.rest;
        }
        EXPECT_EQ(decoded.id, c.id) << c.rest;
        EXPECT_EQ(decoded.index, c.index) << c.rest;
        EXPECT_EQ(decoded.counts, c.counts) << c.rest;
    }
}

}
