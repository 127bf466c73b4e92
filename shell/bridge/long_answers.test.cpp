/*
 * Checks LongAnswers by holding texts and taking them back piece by piece: each piece must be
 * valid UTF-8 and non-empty, the pieces must join back to the held text, and the entry must be
 * gone after its last piece. A second test covers unknown ids, out-of-range indexes, clear() and
 * where needs_pieces starts.
 */
#include <shell/bridge/long_answers.h>
#include <base/utf8.h>

#include <gtest/gtest.h>

namespace {

using shell::LongAnswers;
constexpr auto piece = LongAnswers::piece_bytes;

// Takes every piece in order and joins them again.
std::string take_all(LongAnswers& answers, LongAnswers::Held held)
{
    std::string joined;
    for (std::size_t i = 0; i < held.pieces; ++i) {
        auto part = answers.take(held.id, i);
        EXPECT_TRUE(part.has_value()) << i;
        if (!part)
            break;
        EXPECT_TRUE(base::is_valid_utf8(*part)) << "piece " << i << " ends inside a character";
        EXPECT_FALSE(part->empty()) << i;
        joined += *part;
    }
    return joined;
}

TEST(LongAnswers, PiecesEndOnCharacterBoundariesAndJoinToTheText)
{
    // Multi-byte characters of every length placed across the piece ends.
    struct Case {
        char const* name;
        std::string text;
        std::size_t pieces;
    };
    // Places `character` so it starts `before` bytes ahead of the first cut: "€" with before 2
    // spans bytes piece-2 to piece, so hold steps the cut back twice and the first piece is
    // piece-2 bytes long.
    auto around_end = [](std::string const& character, std::size_t before) {
        return std::string(piece - before, 'a') + character + std::string(10, 'b');
    };
    // A pieces value of 0 leaves the count unchecked, so only the join is compared; in the NUL
    // case the second piece begins with the NUL byte.
    Case const cases[] = {
        { "one byte over", std::string(piece + 1, 'x'), 2 },
        { "exactly two pieces", std::string(2 * piece, 'x'), 2 },
        { "two bytes across the end", around_end("ё", 1), 2 },
        { "three bytes across the end", around_end("€", 2), 2 },
        { "four bytes across the end", around_end("😀", 1), 2 },
        { "four bytes just before the end", around_end("😀", 4), 2 },
        { "NUL kept", std::string(piece, 'n') + std::string("\0tail", 5), 2 },
        { "many pieces of Cyrillic", [] { std::string s; while (s.size() < 5 * piece) s += "ёжик"; return s; }(), 0 },
    };
    LongAnswers answers;
    for (auto const& c : cases) {
        auto held = answers.hold(c.text);
        if (c.pieces) {
            EXPECT_EQ(held.pieces, c.pieces) << c.name;
        }
        EXPECT_EQ(take_all(answers, held), c.text) << c.name;
        EXPECT_EQ(answers.held(), 0u) << c.name << ": the last piece lets the text go";
    }
}

TEST(LongAnswers, UnknownNumbersAndIndexesAndANewPageGetNothing)
{
    LongAnswers answers;
    // Three pieces (two full, then 5 bytes) and two pieces (one full, then 5 bytes).
    auto first = answers.hold(std::string(piece * 2 + 5, 'q'));
    auto second = answers.hold(std::string(piece + 5, 'r'));
    EXPECT_NE(first.id, second.id);
    // An index past the end gives nothing but leaves the entry held, so piece 0 of `first` can
    // still be taken below.
    EXPECT_FALSE(answers.take(first.id, 3).has_value());
    EXPECT_FALSE(answers.take(999, 0).has_value());
    EXPECT_EQ(answers.take(second.id, 1), std::string(5, 'r'));
    EXPECT_FALSE(answers.take(second.id, 0).has_value()) << "gone after its last piece";
    EXPECT_EQ(answers.take(first.id, 0)->size(), piece);
    answers.clear();
    EXPECT_FALSE(answers.take(first.id, 1).has_value());
    EXPECT_FALSE(LongAnswers::needs_pieces(piece));
    EXPECT_TRUE(LongAnswers::needs_pieces(piece + 1));
}

}
