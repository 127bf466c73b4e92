/*
 * Drives PiecedCalls through whole calls, refused openings and pieces, the shared byte bound, and
 * idle expiry, using the small limits below so that each bound is reached with a few bytes. Each
 * test builds its own PiecedCalls and opens calls with `open`, which gives an error text or
 * nothing. It then feeds pieces with `take` and checks the Kind, the call and texts handed back,
 * open_calls and held_bytes.
 */
#include <shell/bridge/pieced_calls.h>

#include <gtest/gtest.h>

namespace {

using Calls = shell::PiecedCalls<std::string>;
using Kind = Calls::Taken::Kind;
using Clock = Calls::Clock;
namespace texts = shell::pieced_texts;

// Small bounds, so that a table shows each.
shell::pieced_texts::Limits const limits { .open = 4, .pieces = 10, .bytes = 100, .idle = std::chrono::minutes(5) };
Clock::time_point const start {};

TEST(PiecedCalls, PiecesInOrderMakeEachTextAndTheLastRunsTheCall)
{
    Calls calls(limits);
    // Counts {2, 1} give ends {2, 3}: pieces 0 and 1 join into the first text, and piece 2, whose
    // index reaches ends[0], starts the second.
    ASSERT_FALSE(calls.open(7, { 2, 1 }, "write", start));
    struct Step {
        std::size_t index;
        std::string piece;
        Kind kind;
    };
    // NUL, CRLF and a character of four bytes are text like any other.
    Step const steps[] = {
        { 0, std::string("a\0b", 3), Kind::More },
        { 1, "\r\n😀", Kind::More },
        { 2, "", Kind::Whole }, // an empty piece is a piece
    };
    Calls::Taken last;
    // The first piece of 3 bytes reserves 3 × 2 = 6 for its text and the second grows it to 9. The
    // empty third reserves nothing, and Whole counts all 9 out again.
    for (auto const& step : steps) {
        last = calls.take(7, step.index, step.piece, start);
        EXPECT_EQ(last.kind, step.kind) << step.index;
    }
    EXPECT_EQ(last.call, "write");
    EXPECT_EQ(last.texts, (std::vector<std::string> { std::string("a\0b\r\n😀", 9), "" }));
    EXPECT_EQ(calls.open_calls(), 0u);
    EXPECT_EQ(calls.held_bytes(), 0u);
    // The entry was erased when the call completed, so the piece gets unknown_call and no call
    // comes back.
    EXPECT_EQ(calls.take(7, 3, "late", start).error, std::string(texts::unknown_call)) << "a finished call takes no more";

    // Texts of a piece each, one after another.
    ASSERT_FALSE(calls.open(8, { 1, 1, 1 }, "three", start));
    EXPECT_EQ(calls.take(8, 0, "x", start).kind, Kind::More);
    EXPECT_EQ(calls.take(8, 1, "y", start).kind, Kind::More);
    EXPECT_EQ(calls.take(8, 2, "z", start).texts, (std::vector<std::string> { "x", "y", "z" }));
}

TEST(PiecedCalls, WhatAHostilePageSendsIsRefusedAndEndsItsCall)
{
    struct Case {
        char const* what;
        std::vector<std::size_t> counts;
        std::optional<std::string> opening_error;
        std::vector<std::pair<std::uint64_t, std::size_t>> pieces; // before the last one
        std::pair<std::uint64_t, std::size_t> last;
        std::string error;
        bool ends_the_call;
    };
    // In the overflow case, SIZE_MAX after 10 would wrap a plain sum to 9, under the bound. open
    // instead compares each count with what is left (10 - 10 = 0), so the count is refused.
    Case const cases[] = {
        { "a piece for a call never opened", { 1 }, {}, {}, { 8, 0 }, texts::unknown_call, false },
        { "a piece out of order", { 3 }, {}, { { 1, 0 } }, { 1, 2 }, texts::out_of_order, true },
        { "a piece twice", { 3 }, {}, { { 1, 0 }, { 1, 1 } }, { 1, 1 }, texts::out_of_order, true },
        { "a piece before the first", { 3 }, {}, {}, { 1, 1 }, texts::out_of_order, true },
        { "a huge count", { limits.pieces + 1 }, texts::too_many_pieces, {}, { 1, 0 }, texts::unknown_call, false },
        { "counts that overflow together", { limits.pieces, SIZE_MAX }, texts::too_many_pieces, {}, { 1, 0 }, texts::unknown_call, false },
        { "a text of no pieces", { 2, 0 }, texts::too_many_pieces, {}, { 1, 0 }, texts::unknown_call, false },
        { "no texts at all", {}, texts::too_many_pieces, {}, { 1, 0 }, texts::unknown_call, false },
    };
    for (auto const& c : cases) {
        Calls calls(limits);
        auto opened = calls.open(1, c.counts, "call", start);
        // open gives a char const*, turned into a string so that the texts are compared, not the
        // pointers.
        EXPECT_EQ(opened ? std::optional<std::string>(*opened) : std::nullopt, c.opening_error) << c.what;
        for (auto [id, index] : c.pieces)
            ASSERT_EQ(calls.take(id, index, "p", start).kind, Kind::More) << c.what << " " << index;
        auto taken = calls.take(c.last.first, c.last.second, "p", start);
        EXPECT_EQ(taken.kind, Kind::Refused) << c.what;
        EXPECT_EQ(std::string(taken.error), c.error) << c.what;
        EXPECT_EQ(taken.call.has_value(), c.ends_the_call) << c.what;
        // A call that was refused at opening or that was ended leaves nothing open; the piece for
        // number 8 leaves call 1 open.
        EXPECT_EQ(calls.open_calls(), c.opening_error || c.ends_the_call ? 0u : 1u) << c.what;
        if (c.ends_the_call) {
            EXPECT_EQ(calls.take(1, 0, "p", start).error, std::string(texts::unknown_call)) << c.what << ": the ended call takes nothing more";
            EXPECT_EQ(calls.held_bytes(), 0u) << c.what;
        }
    }
}

TEST(PiecedCalls, AnOpenNumberIsNotOpenedAgainAndOpenCallsAreBounded)
{
    Calls calls(limits);
    ASSERT_FALSE(calls.open(1, { 2 }, "first", start));
    // The number check returns before anything else, so the held call keeps its entry and its next
    // piece.
    EXPECT_EQ(std::string(*calls.open(1, { 1 }, "again", start)), texts::number_in_use);
    EXPECT_EQ(calls.take(1, 0, "a", start).kind, Kind::More) << "the first call is left as it was";
    for (std::uint64_t id = 2; id <= limits.open; ++id)
        ASSERT_FALSE(calls.open(id, { 1 }, "more", start)) << id;
    // Numbers 1 to 4 fill the bound of 4, so a fifth is refused whatever its number.
    EXPECT_EQ(std::string(*calls.open(1000, { 1 }, "one too many", start)), texts::too_many_calls);
    // One that completes makes room.
    EXPECT_EQ(calls.take(2, 0, "x", start).kind, Kind::Whole);
    EXPECT_FALSE(calls.open(1000, { 1 }, "now", start));
}

// What the open calls hold counts against the bound, and so does the room
// kept for a text at its first piece (about its pieces times the first).
TEST(PiecedCalls, BytesHeldByAPageAreBoundAndCountedOutAgain)
{
    Calls calls(limits);
    ASSERT_FALSE(calls.open(1, { 2 }, "kept room", start));
    ASSERT_FALSE(calls.open(2, { 1 }, "too long", start));
    ASSERT_FALSE(calls.open(3, { 1, 2 }, "grows", start));
    EXPECT_EQ(calls.take(1, 0, std::string(30, 'a'), start).kind, Kind::More);
    EXPECT_EQ(calls.held_bytes(), 60u) << "room for two pieces of 30";
    // One byte past the bound ends the call it came for.
    auto refused = calls.take(2, 0, std::string(41, 'b'), start);
    // Call 1 holds 60, so only 40 of the 100 bytes are free and 41 is one too many. The ended call
    // had counted nothing, so the total stays 60.
    EXPECT_EQ(std::string(refused.error), texts::too_large);
    EXPECT_EQ(refused.call, "too long");
    EXPECT_EQ(calls.held_bytes(), 60u);
    // A later piece longer than the first takes more; the next text keeps its own room.
    EXPECT_EQ(calls.take(3, 0, std::string(5, 'c'), start).kind, Kind::More);
    EXPECT_EQ(calls.take(3, 1, std::string(10, 'd'), start).kind, Kind::More);
    // 60, plus 5 for call 3's first text, plus 20 kept for its second, whose first piece of 10 is
    // counted once for each of its two pieces.
    EXPECT_EQ(calls.held_bytes(), 85u);
    // The 15-byte piece makes that text 25, 5 past its room, so the total rises to 90 before Whole
    // counts out call 3's 30.
    auto whole = calls.take(3, 2, std::string(15, 'e'), start);
    ASSERT_EQ(whole.kind, Kind::Whole);
    EXPECT_EQ(whole.texts, (std::vector<std::string> { "ccccc", std::string(10, 'd') + std::string(15, 'e') }));
    EXPECT_EQ(calls.held_bytes(), 60u) << "what the finished call held is counted out";
    // Its second piece only fills the 60 already kept, adding nothing.
    EXPECT_EQ(calls.take(1, 1, std::string(30, 'a'), start).kind, Kind::Whole);
    EXPECT_EQ(calls.held_bytes(), 0u);
}

TEST(PiecedCalls, IdleCallsExpireAndANewPageDropsEveryCall)
{
    Calls calls(limits);
    ASSERT_FALSE(calls.open(1, { 3 }, "stalled", start));
    ASSERT_FALSE(calls.open(2, { 3 }, "busy", start));
    auto later = start + limits.idle - std::chrono::seconds(1);
    EXPECT_EQ(calls.take(2, 0, "b", later).kind, Kind::More);
    EXPECT_TRUE(calls.expire(later).empty());
    // At start + idle the stalled call has been idle for exactly the limit and goes; the busy one
    // got a piece a second earlier and stays.
    EXPECT_EQ(calls.expire(start + limits.idle), (std::vector<std::string> { "stalled" }));
    EXPECT_EQ(calls.take(1, 0, "s", later).error, std::string(texts::unknown_call));
    EXPECT_EQ(calls.held_bytes(), 3u) << "the busy call's piece and its room are still held";
    EXPECT_EQ(calls.take(2, 1, "b", later).kind, Kind::More);

    calls.clear();
    EXPECT_EQ(calls.open_calls(), 0u);
    EXPECT_EQ(calls.held_bytes(), 0u);
    EXPECT_EQ(calls.take(2, 2, "after the reload", later).error, std::string(texts::unknown_call));
    EXPECT_FALSE(calls.open(2, { 1 }, "the new page's", later)) << "its numbers are free again";
}

}
