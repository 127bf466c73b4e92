/*
 * Keeps answers that outlive their call. A late batch answer and the page's request for it can
 * arrive in either order. Long answers are held and handed out piece by piece. Both kinds are
 * dropped when the page changes.
 */
#include <shell/bridge/answers.h>
#include <shell/bridge/replies.h>
#include <shell/bridge/wire.h>

namespace shell {

namespace {

constexpr char const* no_answer = "the call ended without an answer";

}

Answers::Answers() = default;
Answers::~Answers() = default;

std::uint64_t Answers::expect_late()
{
    return m_late.expect();
}

void Answers::late_answer(std::uint64_t id, std::string tagged)
{
    if (auto ready = m_late.answer(id, std::move(tagged)))
        ready->waiter->send(ready->answer);
}

void Answers::wait_late(std::uint64_t id, std::unique_ptr<PageReply> reply)
{
    using Wait = decltype(m_late)::Wait;
    std::string answer;
    // Ready means the answer came first and goes now; Waiting keeps the reply until late_answer
    // sends it; Unknown ends the page's wait with an error rather than leaving it unanswered.
    switch (m_late.wait(id, reply, answer)) {
    case Wait::Ready:
        reply->send(answer);
        return;
    case Wait::Waiting:
        return;
    case Wait::Unknown:
        reply->send(wire::tag_error + std::string(no_answer));
        return;
    }
}

std::string Answers::hold_long_answer(std::string text)
{
    note_large(text.size());
    auto held = m_long.hold(std::move(text));
    // The page receives only a reference of the form "m<number>:<pieces>" and then takes each
    // piece by its index.
    return wire::tag_pieces + std::to_string(held.id) + wire::number_separator + std::to_string(held.pieces);
}

void Answers::take_piece(std::uint64_t id, std::size_t index, std::unique_ptr<PageReply> reply)
{
    auto piece = m_long.take(id, index);
    if (!piece)
        return reply->send(wire::tag_error + std::string(no_answer));
    reply->send(wire::tag_text + *piece);
}

void Answers::page_changed()
{
    m_late.clear();
    m_long.clear();
}

}
