#pragma once

// Calls whose long texts come in pieces after them. A script message is
// copied whole on the page's thread (WebKit serialises it) and again on the
// window's (the shell takes it in), so a 16 MiB argument in one message held
// both while calls made meanwhile waited. The call's own message comes in its
// place among the calls and opens it; its pieces follow one after another,
// the calls made meanwhile between them, and the call runs once the last is
// in. What a page may leave open is bounded: calls, pieces, bytes and time.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace shell {

namespace pieced_texts {

// What a page may leave open at once.
struct Limits {
    // Calls waiting for their pieces: far more than the page's cache files,
    // which it writes one at a time each.
    std::size_t open { 64 };
    // Pieces of one call. The page cuts pieces of about a MiB; a text of
    // this many would pass the longest text the engine can hold.
    std::size_t pieces { 65536 };
    // Bytes the open calls hold together. The engine's longest text
    // (2^31 - 1 UTF-16 units) is about that many bytes of UTF-8 for the
    // texts a page writes, and one message could carry it before pieces.
    std::size_t bytes { std::size_t(1) << 30 };
    // A call that gets no piece for this long is dropped. The page sends its
    // pieces at once; only a page whose thread stopped (a modal dialog) pauses.
    std::chrono::steady_clock::duration idle { std::chrono::minutes(5) };
};

// The errors, as the page's promise rejects with them.
inline constexpr char unknown_call[] = "the call ended without an answer";
inline constexpr char number_in_use[] = "invalid args: the IPC call's number is already in use";
inline constexpr char too_many_calls[] = "invalid args: too many IPC calls wait for their long texts";
inline constexpr char too_many_pieces[] = "invalid args: the IPC call's long texts come in too many pieces";
inline constexpr char too_large[] = "invalid args: the long texts of the page's IPC calls pass their bound";
inline constexpr char out_of_order[] = "invalid args: a piece of the IPC call's long texts came out of order";
inline constexpr char stopped[] = "the IPC call's long texts stopped coming";

}

// Main thread only. `Call` is what runs once the texts are in.
template<typename Call>
class PiecedCalls {
public:
    using Clock = std::chrono::steady_clock;

    explicit PiecedCalls(pieced_texts::Limits limits = {})
        : m_limits(limits)
    {
    }

    pieced_texts::Limits const& limits() const { return m_limits; }

    // Opens call `id` of the page, whose long texts come in `counts[k]`
    // pieces each, in that order; `call` is taken only then. The error text
    // when it cannot be opened.
    std::optional<char const*> open(std::uint64_t id, std::vector<std::size_t> const& counts, Call&& call, Clock::time_point now)
    {
        if (m_calls.contains(id))
            return pieced_texts::number_in_use;
        if (m_calls.size() >= m_limits.open)
            return pieced_texts::too_many_calls;
        std::size_t total = 0;
        for (auto count : counts) {
            if (count == 0 || count > m_limits.pieces - total)
                return pieced_texts::too_many_pieces;
            total += count;
        }
        if (total == 0)
            return pieced_texts::too_many_pieces;
        Open entry { std::move(call), {}, {}, 0, 0, 0, 0, now };
        entry.texts.resize(counts.size());
        std::size_t end = 0;
        for (auto count : counts)
            entry.ends.push_back(end += count);
        m_calls.emplace(id, std::move(entry));
        return std::nullopt;
    }

    struct Taken {
        enum class Kind {
            More,    // the piece is in; more are to come
            Whole,   // the last piece: `call` and `texts` are the call's
            Refused, // `error` for the piece; `call`, if any, is ended with it
        };
        Kind kind { Kind::Refused };
        std::optional<Call> call;
        std::vector<std::string> texts;
        char const* error { nullptr };
    };

    // Piece `index` of call `id`'s texts. Pieces come in order, once each:
    // any other piece ends the call, as its page no longer speaks the wire.
    Taken take(std::uint64_t id, std::size_t index, std::string piece, Clock::time_point now)
    {
        auto found = m_calls.find(id);
        if (found == m_calls.end())
            return refused(pieced_texts::unknown_call);
        auto& entry = found->second;
        if (index != entry.next)
            return end(found, pieced_texts::out_of_order);
        // Pieces come in order: each text's after the one before.
        if (index == entry.ends[entry.text]) {
            ++entry.text;
            entry.text_held = 0;
        }
        auto& joined = entry.texts[entry.text];
        auto count = entry.ends[entry.text] - (entry.text == 0 ? 0 : entry.ends[entry.text - 1]);
        auto size = joined.size() + piece.size();
        // What a text holds counts, and so does the room kept for it.
        auto may_hold = entry.text_held + (m_limits.bytes - m_bytes);
        if (size > may_hold)
            return end(found, pieced_texts::too_large);
        auto held = size;
        // Room for the whole text at its first piece, as the others are
        // about as long: grown as it came, the last copy of a 16 MiB text
        // into fresh pages held the window for tens of ms.
        if (joined.empty()) {
            held = std::max(size, std::min(piece.size() * count, may_hold));
            joined.reserve(held);
        }
        if (held > entry.text_held) {
            m_bytes += held - entry.text_held;
            entry.bytes += held - entry.text_held;
            entry.text_held = held;
        }
        joined += piece;
        entry.last = now;
        if (++entry.next < entry.ends.back())
            return { .kind = Taken::Kind::More };
        Taken whole { .kind = Taken::Kind::Whole, .call = std::move(entry.call), .texts = std::move(entry.texts) };
        forget(found);
        return whole;
    }

    // The calls that got no piece for the idle limit, taken out to be ended.
    std::vector<Call> expire(Clock::time_point now)
    {
        std::vector<Call> ended;
        for (auto it = m_calls.begin(); it != m_calls.end();) {
            if (now - it->second.last < m_limits.idle) {
                ++it;
                continue;
            }
            ended.push_back(std::move(it->second.call));
            m_bytes -= it->second.bytes;
            it = m_calls.erase(it);
        }
        return ended;
    }

    // A new page: the old one's calls never complete.
    void clear()
    {
        m_calls.clear();
        m_bytes = 0;
    }

    std::size_t open_calls() const { return m_calls.size(); }
    std::size_t held_bytes() const { return m_bytes; }

private:
    struct Open {
        Call call;
        std::vector<std::string> texts;
        std::vector<std::size_t> ends; // the k-th text's pieces end before ends[k]
        std::size_t next;              // the piece to come
        std::size_t text;              // the text it belongs to
        std::size_t text_held;         // bytes counted for that text so far
        std::size_t bytes;             // counted for the call
        Clock::time_point last;
    };
    using Iterator = typename std::unordered_map<std::uint64_t, Open>::iterator;

    static Taken refused(char const* error) { return { .kind = Taken::Kind::Refused, .error = error }; }

    Taken end(Iterator found, char const* error)
    {
        Taken taken = refused(error);
        taken.call = std::move(found->second.call);
        forget(found);
        return taken;
    }

    void forget(Iterator found)
    {
        m_bytes -= found->second.bytes;
        m_calls.erase(found);
    }

    pieced_texts::Limits m_limits;
    std::unordered_map<std::uint64_t, Open> m_calls;
    std::size_t m_bytes { 0 };
};

}
