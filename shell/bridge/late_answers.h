#pragma once

// Answers of batched calls that were still running when their batch's list
// of answers went back: the page asks for each by its number, and whichever
// comes second, the answer or the asking, completes it.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace shell {

// Main thread only. `Waiter` is how an answer reaches the page.
template<typename Waiter>
class LateAnswers {
public:
    struct Ready {
        Waiter waiter;
        std::string answer;
    };

    // A number for a call whose answer will come later.
    std::uint64_t expect()
    {
        auto id = m_next++;
        m_entries.emplace(id, Entry {});
        return id;
    }

    // The call's answer; ready when the page has asked already. An answer
    // for a number that is not expected (an earlier page's) is dropped.
    std::optional<Ready> answer(std::uint64_t id, std::string text)
    {
        auto found = m_entries.find(id);
        if (found == m_entries.end() || found->second.answer)
            return std::nullopt;
        if (!found->second.waiter) {
            found->second.answer = std::move(text);
            return std::nullopt;
        }
        Ready ready { std::move(*found->second.waiter), std::move(text) };
        m_entries.erase(found);
        return ready;
    }

    enum class Wait {
        Ready,   // `answer` holds the answer; the waiter stays the caller's
        Waiting, // the waiter is kept, and the answer completes it later
        Unknown, // no such call, or it was asked for already
    };

    Wait wait(std::uint64_t id, Waiter& waiter, std::string& answer)
    {
        auto found = m_entries.find(id);
        if (found == m_entries.end() || found->second.waiter)
            return Wait::Unknown;
        if (!found->second.answer) {
            found->second.waiter = std::move(waiter);
            return Wait::Waiting;
        }
        answer = std::move(*found->second.answer);
        m_entries.erase(found);
        return Wait::Ready;
    }

    // A new page: nothing of the old one is asked for or answered again.
    void clear() { m_entries.clear(); }

    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::optional<std::string> answer;
        std::optional<Waiter> waiter;
    };
    std::unordered_map<std::uint64_t, Entry> m_entries;
    std::uint64_t m_next { 1 };
};

}
