#pragma once

// Long text answers travel in pieces the page asks for one at a time. A
// script message's answer is copied whole on the main thread, on both sides
// of the bridge; a 16 MiB cache file held the window for most of a second.
// In pieces, the calls made meanwhile are answered between two of them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace shell {

// Main thread only.
class LongAnswers {
public:
    // A call made meanwhile waits behind one piece: 512 KiB held it for up
    // to 30 ms on a busy machine, 256 KiB about half that.
    static constexpr std::size_t piece_bytes = 256 * 1024;

    static bool needs_pieces(std::size_t size) { return size > piece_bytes; }

    struct Held {
        std::uint64_t id;
        std::size_t pieces;
    };

    // Holds a text of valid UTF-8 until its last piece is taken or the page
    // changes. Pieces end on character boundaries, so each is valid itself.
    Held hold(std::string text)
    {
        Entry entry;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = std::min(text.size(), at + piece_bytes);
            // Back to the start of a character: continuation bytes are
            // 10xxxxxx, and a character is at most four bytes.
            while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                --end;
            entry.ends.push_back(end);
            at = end;
        }
        entry.text = std::move(text);
        auto id = m_next++;
        Held held { id, entry.ends.size() };
        m_entries.emplace(id, std::move(entry));
        return held;
    }

    // Piece `index` of answer `id`; the last one lets the text go. Nothing
    // for an unknown answer or index.
    std::optional<std::string> take(std::uint64_t id, std::size_t index)
    {
        auto found = m_entries.find(id);
        if (found == m_entries.end() || index >= found->second.ends.size())
            return std::nullopt;
        auto const& entry = found->second;
        std::size_t begin = index == 0 ? 0 : entry.ends[index - 1];
        std::string piece = entry.text.substr(begin, entry.ends[index] - begin);
        if (index + 1 == entry.ends.size())
            m_entries.erase(found);
        return piece;
    }

    // A new page: answers of the old one are never asked for.
    void clear() { m_entries.clear(); }

    std::size_t held() const { return m_entries.size(); }

private:
    struct Entry {
        std::string text;
        std::vector<std::size_t> ends;
    };
    std::uint64_t m_next { 1 };
    std::unordered_map<std::uint64_t, Entry> m_entries;
};

}
