/*
 * Pins the wire format of frame.h byte for byte. It covers header layout and the length limit, the
 * exact handshake frame, SET_ACTIVITY payloads with only set members in sorted order, JSON
 * escaping with the length counting bytes, the fault texts for reply payloads, and UUID v4 text
 * from fixed and fresh random bytes. Expected strings are compared whole, so any change to member
 * order, spacing or escaping fails here.
 */
#include "src/lib/discord/frame.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

using namespace velmora::discord;

namespace {

// Builds raw bytes from numbers, including zero bytes that a plain string literal would end at.
std::string bytes_of(std::initializer_list<unsigned> values)
{
    std::string out;
    for (auto v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

}

TEST(Frame, HeaderIsLittleEndianOpcodeThenLength)
{
    struct Case {
        Opcode opcode;
        std::size_t length;
        std::string bytes;
    };
    // 0x01020304 shows the byte order: 04 03 02 01. 0xffffffff is the largest length that still
    // encodes.
    Case const cases[] = {
        { Opcode::Handshake, 0, bytes_of({ 0, 0, 0, 0, 0, 0, 0, 0 }) },
        { Opcode::Frame, 41, bytes_of({ 1, 0, 0, 0, 41, 0, 0, 0 }) },
        { Opcode::Frame, 0x01020304, bytes_of({ 1, 0, 0, 0, 4, 3, 2, 1 }) },
        { Opcode::Handshake, 0xffffffff, bytes_of({ 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff }) },
    };
    for (auto const& c : cases) {
        auto header = encode_frame_header(c.opcode, c.length);
        ASSERT_FALSE(header.is_error());
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(header.value().data()), 8), c.bytes) << c.length;

        auto decoded = decode_frame_header(header.value());
        EXPECT_EQ(decoded.opcode, static_cast<std::uint32_t>(c.opcode));
        EXPECT_EQ(decoded.length, c.length);
    }

    // One past the u32 maximum must be refused rather than wrapped to 0.
    auto too_long = encode_frame_header(Opcode::Frame, std::size_t(std::numeric_limits<std::uint32_t>::max()) + 1);
    EXPECT_TRUE(too_long.is_error());
}

TEST(Frame, HandshakeBytesAreExact)
{
    auto frame = encode_frame(Opcode::Handshake, handshake_payload("1281636012517343232"));
    ASSERT_FALSE(frame.is_error());
    std::string const payload = R"({"client_id":"1281636012517343232","v":1})";
    // The payload is 41 bytes, under 256, so only the low byte of the length is nonzero, and
    // opcode 0 fills the first four bytes.
    EXPECT_EQ(frame.value(), bytes_of({ 0, 0, 0, 0, static_cast<unsigned>(payload.size()), 0, 0, 0 }) + payload);
}

TEST(Frame, SetActivityWritesOnlySetMembersInSortedOrder)
{
    struct Case {
        char const* name;
        Activity activity;
        std::string activity_json;
    };
    // Unset members are dropped and empty strings kept, and asset members come out in byte order
    // of their names, whatever order the struct lists them in.
    Case const cases[] = {
        { "nothing set", {}, "{}" },
        { "as the program sends it",
            { .state = "Серия 3", .details = "Смотрит", .assets = ActivityAssets { .large_image = "your_image_key", .large_text = "velmora.n" } },
            R"({"assets":{"large_image":"your_image_key","large_text":"velmora.n"},"details":"Смотрит","state":"Серия 3"})" },
        { "empty texts stay present", { .state = "", .details = "", .assets = ActivityAssets { .large_image = "" } },
            R"({"assets":{"large_image":""},"details":"","state":""})" },
        { "only details", { .details = "d" }, R"({"details":"d"})" },
        { "every asset member", { .assets = ActivityAssets { "li", "lt", "si", "st" } },
            R"({"assets":{"large_image":"li","large_text":"lt","small_image":"si","small_text":"st"}})" },
    };
    for (auto const& c : cases) {
        // Top-level members also sort by name: args, cmd, nonce; inside args, activity comes
        // before pid.
        EXPECT_EQ(set_activity_payload(c.activity, 4242, "0b7d3f4e-1c2a-4d5e-8f60-718293a4b5c6"),
            R"({"args":{"activity":)" + c.activity_json + R"(,"pid":4242},"cmd":"SET_ACTIVITY","nonce":"0b7d3f4e-1c2a-4d5e-8f60-718293a4b5c6"})")
            << c.name;
    }
}

TEST(Frame, TextsAreEscapedAsJsonRequiresAndLengthCountsBytes)
{
    struct Case {
        std::string details;
        std::string escaped;
    };
    Case const cases[] = {
        { R"(say "hi")", R"(say \"hi\")" },
        { R"(C:\dir\)", R"(C:\\dir\\)" },
        { "line\nbreak\r\ttab", R"(line\nbreak\r\ttab)" },
        { std::string("nul\0bell\x07\x1f", 10), R"(nul\u0000bell\u0007\u001f)" },
        { "Серия «1» — ok", "Серия «1» — ok" },
        { "a/b", "a/b" },
        // Not UTF-8: written as U+FFFD instead of failing the call.
        { "bad\xff", "bad\xef\xbf\xbd" },
    };
    for (auto const& c : cases) {
        auto payload = set_activity_payload({ .details = c.details }, 1, "n");
        EXPECT_EQ(payload, R"({"args":{"activity":{"details":")" + c.escaped + R"("},"pid":1},"cmd":"SET_ACTIVITY","nonce":"n"})");

        auto frame = encode_frame(Opcode::Frame, payload);
        ASSERT_FALSE(frame.is_error());
        std::array<std::uint8_t, 8> header {};
        std::memcpy(header.data(), frame.value().data(), 8);
        // The header counts payload bytes, not characters, so multibyte text gives a larger
        // length.
        EXPECT_EQ(decode_frame_header(header).length, payload.size()) << c.escaped;

        // The round trip is skipped for the invalid byte, because it was replaced on the way out.
        if (c.details.find('\xff') == std::string::npos) {
            EXPECT_EQ(nlohmann::json::parse(payload)["args"]["activity"]["details"], c.details);
        }
    }
}

TEST(Frame, ReplyPayloadMustBeUtf8Json)
{
    struct Case {
        std::string payload;
        std::optional<std::string> fault;
    };
    // nested(n) opens n arrays and closes them, giving a document of depth n.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Depth 512 passes and 513 fails; a depth of 100000 is reported as too deep rather than
    // failing the parse. Two strings that are not valid UTF-8, and two documents in a row, count
    // as not JSON.
    Case const cases[] = {
        { R"({"cmd":"DISPATCH","evt":"READY"})", std::nullopt },
        { "[]", std::nullopt },
        { R"({"name":"Серия"})", std::nullopt },
        { "", "is not JSON" },
        { "not json", "is not JSON" },
        { R"({"cmd":)", "is not JSON" },
        { "{\"name\":\"\xff\"}", "is not JSON" },
        { "{\"name\":\"\xd0\"}", "is not JSON" },
        { "{} {}", "is not JSON" },
        { nested(512), std::nullopt },
        { nested(513), "nests deeper than 512 levels" },
        { R"({"data":)" + nested(100000) + "}", "nests deeper than 512 levels" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(json_payload_fault(c.payload), c.fault) << c.payload.substr(0, 40);
}

TEST(Frame, UuidV4TextFromBytes)
{
    struct Case {
        std::uint8_t fill;
        char const* text;
    };
    // With 0xab fill, byte 6 becomes 0x4b, while byte 8 stays 0xab because (0xab & 0x3f) | 0x80 is
    // 0xab again.
    Case const cases[] = {
        { 0x00, "00000000-0000-4000-8000-000000000000" },
        { 0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff" },
        { 0xab, "abababab-abab-4bab-abab-abababababab" },
    };
    for (auto const& c : cases) {
        std::array<std::uint8_t, 16> bytes {};
        bytes.fill(c.fill);
        EXPECT_EQ(format_uuid_v4(bytes), c.text);
    }
}

TEST(Frame, FreshNoncesAreDistinctLowerCaseV4)
{
    // The third group must start with 4 and the fourth with 8, 9, a or b, matching the bits that
    // format_uuid_v4 sets.
    std::regex const shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto nonce = fresh_nonce();
        ASSERT_FALSE(nonce.is_error()) << nonce.error_text();
        EXPECT_TRUE(std::regex_match(nonce.value(), shape)) << nonce.value();
        seen.insert(nonce.value());
    }
    // All 64 nonces must differ, so none came from a repeated or zeroed buffer.
    EXPECT_EQ(seen.size(), 64u);
}
