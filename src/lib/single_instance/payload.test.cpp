/*
 * Tests the hand-off payload and its framing. It covers building and decoding the "|"-joined text,
 * and splitting a framed stream into messages however it is chunked. It also covers refusing an
 * oversized length and reading the working folder only when it is valid UTF-8. Each test runs a
 * table of cases through the function it checks.
 */
#include "src/lib/single_instance/payload.h"
#include <testing/temporary_folder.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace velmora::single_instance;
using namespace std::string_literals;

// The UTF-8 bytes of U+FFFD, which decode_payload puts in place of each invalid sequence.
std::string const fffd = "\xEF\xBF\xBD";

TEST(Payload, JoinsFolderAndArgumentsWithBarsAndEndsInZero)
{
    struct Case {
        std::string folder;
        std::vector<std::string> arguments;
        std::string payload;
    };
    // The last case shows that an empty argument list still leaves the bar after the folder: "/w",
    // then "|", then the zero byte.
    Case const cases[] = {
        { "/home/u", { "/usr/bin/velmora", "velm://auth?access=a" }, "/home/u|/usr/bin/velmora|velm://auth?access=a\0"s },
        { "", { "/usr/bin/velmora" }, "|/usr/bin/velmora\0"s },
        { "/w", {}, "/w|\0"s },
    };
    for (auto const& c : cases)
        EXPECT_EQ(build_payload(c.folder, c.arguments), c.payload);
}

TEST(Payload, DecodesUpToTheZeroByteWithReplacementsAndSplitsAtEveryBar)
{
    struct Case {
        std::string payload;
        HandOff expected;
    };
    // In the fourth case, \xFF and \xC0 each become one U+FFFD, and the cut-off \xE2\x82 before
    // the zero byte becomes one more. The last cases show that a payload without a zero byte is
    // read to its end, that an empty payload gives no arguments, and that "||" gives two empty
    // ones.
    Case const cases[] = {
        { build_payload("/home/Пользователь", std::vector<std::string> { "/opt/велмора", "velm://поиск?q=аниме" }),
            { "/home/Пользователь", { "/opt/велмора", "velm://поиск?q=аниме" } } },
        { build_payload("/w", std::vector<std::string> { "/p", "velm://a|b" }), { "/w", { "/p", "velm://a", "b" } } },
        { build_payload("", std::vector<std::string> { "/p" }), { "", { "/p" } } },
        { "/w|a\xFF\xC0|b\xE2\x82\0"s, { "/w", { "a" + fffd + fffd, "b" + fffd } } },
        { "/w|a\0|junk"s, { "/w", { "a" } } },
        { "/w|no zero byte", { "/w", { "no zero byte" } } },
        { "", { "", {} } },
        { "||", { "", { "", "" } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(decode_payload(c.payload), c.expected) << c.payload;
}

TEST(MessageReader, FramesMessagesHoweverTheBytesArrive)
{
    // Three messages, one of them with an empty payload, so the reader must complete a message
    // from its header alone.
    std::string const stream = encode_message(hand_off_tag, "c|a\0"s) + encode_message(7, "") + encode_message(hand_off_tag, "x");
    // Chunks of 1, 3 and 8 bytes cut headers and payloads at different points; the last size feeds
    // the whole stream at once.
    for (size_t chunk : { size_t(1), size_t(3), size_t(8), stream.size() }) {
        MessageReader reader;
        std::vector<Message> messages;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            auto fed = reader.feed(std::string_view(stream).substr(at, chunk));
            ASSERT_FALSE(fed.is_error()) << fed.error_text();
            for (auto& m : fed.value())
                messages.push_back(std::move(m));
        }
        ASSERT_EQ(messages.size(), 3u) << "chunk " << chunk;
        EXPECT_EQ(messages[0].tag, hand_off_tag);
        EXPECT_EQ(messages[0].payload, "c|a\0"s);
        EXPECT_EQ(messages[1].tag, 7u);
        EXPECT_EQ(messages[1].payload, "");
        EXPECT_EQ(messages[2].payload, "x");
    }
}

TEST(MessageReader, RefusesALengthBeyondTheBound)
{
    MessageReader reader;
    // Only a header is fed, so the claimed length alone must cause the failure. The second feed
    // shows the reader stays failed even for a valid message.
    std::string header = encode_u32(hand_off_tag) + encode_u32(max_payload_bytes + 1);
    EXPECT_TRUE(reader.feed(header).is_error());
    EXPECT_TRUE(reader.feed(encode_message(hand_off_tag, "x")).is_error());

    MessageReader at_bound;
    // Exactly max_payload_bytes is accepted; no payload bytes have arrived yet, so no message is
    // complete and the answer is empty.
    auto fed = at_bound.feed(encode_u32(hand_off_tag) + encode_u32(max_payload_bytes));
    ASSERT_FALSE(fed.is_error());
    EXPECT_TRUE(fed.value().empty());
}

TEST(Payload, WorkingFolderIsEmptyUnlessValidUtf8)
{
    test_support::TemporaryFolder folder { "velmora-si" };
    auto const saved = std::filesystem::current_path();
    struct Case {
        std::string name;
        bool kept;
    };
    // The second name holds a byte that is not valid UTF-8, so the folder must read as empty.
    Case const cases[] = { { "Загрузки", true }, { "bad\xFFname", false } };
    for (auto const& c : cases) {
        auto path = std::filesystem::path(folder.string()) / c.name;
        std::filesystem::create_directory(path);
        // chdir is needed because current_working_folder reads the process's own folder; the saved
        // folder is restored after each case.
        ASSERT_EQ(chdir(path.c_str()), 0);
        EXPECT_EQ(current_working_folder(), c.kept ? path.string() : std::string()) << c.name;
        std::filesystem::current_path(saved);
    }
}

}
