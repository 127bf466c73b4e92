#pragma once

// What the answers of the page's calls need while they travel: the long
// answers held for the page to take in pieces, the late answers of batches,
// and the count of traffic that trims the heap after a burst. Replies hold
// it weakly: one that ends after the application has gone sends without it.

#include <shell/bridge/late_answers.h>
#include <shell/bridge/long_answers.h>
#include <shell/heap_trim.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace shell {

class PageReply;

// Main thread only.
class Answers {
public:
    Answers();
    ~Answers();
    Answers(Answers const&) = delete;
    Answers& operator=(Answers const&) = delete;

    // Counts one answer or message sent into the page.
    void note_sent() { m_trim.note(); }
    // Counts a text of `bytes` taken in or sent whole: one of a few MiB
    // leaves its buffers' pages behind as a burst of small answers does.
    void note_large(std::size_t bytes)
    {
        if (bytes >= large_text_bytes)
            m_trim.note_large();
    }
    static constexpr std::size_t large_text_bytes = std::size_t(1) << 20;

    // Batched calls still running when their batch answered: a number for
    // one, its answer, and the page asking for it.
    std::uint64_t expect_late();
    void late_answer(std::uint64_t id, std::string tagged);
    void wait_late(std::uint64_t id, std::unique_ptr<PageReply>);

    // A long text answer held for the page to take in pieces: the tagged
    // answer that names it ("m<number>:<pieces>"), and one piece.
    std::string hold_long_answer(std::string text);
    void take_piece(std::uint64_t id, std::size_t index, std::unique_ptr<PageReply>);

    // A new page: the old one's answers are never asked for.
    void page_changed();

private:
    LateAnswers<std::unique_ptr<PageReply>> m_late;
    LongAnswers m_long;
    HeapTrim m_trim;
};

}
