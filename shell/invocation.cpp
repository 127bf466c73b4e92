/*
 * Carries a call's answer to the page once. Each Responder method packs its answer into a closure,
 * and State::answer lets only the first one through. The sink gets that answer on the main thread,
 * either directly or through run_on_main. A State destroyed unanswered sends an error instead.
 * Channels serialise on the caller's thread and hand the text to deliver_to_page.
 */
#include <shell/invocation.h>
#include <shell/page_delivery.h>
#include <shell/tasks.h>
#include <base/utf8.h>

#include <atomic>

namespace shell {

struct Responder::State {
    std::unique_ptr<ReplySink> sink;
    std::atomic<bool> answered { false };

    explicit State(std::unique_ptr<ReplySink> s)
        : sink(std::move(s))
    {
    }

    // Hands the sink to the main loop exactly once.
    template<typename Send>
    void answer(Send send)
    {
        // exchange makes the first answerer win even when threads race; later answers and the
        // destructor see true and do nothing.
        if (answered.exchange(true))
            return;
        // The sink leaves the State here, so from now on only the closure owns it.
        auto owned = std::shared_ptr<ReplySink>(std::move(sink));
        if (is_main_thread()) {
            send(*owned);
            return;
        }
        // Moved, not copied: the last reference, and with it the sink's
        // WebKit objects, must go on the main thread.
        run_on_main([owned = std::move(owned), send = std::move(send)] { send(*owned); });
    }

    // Runs on whichever thread drops the last Responder copy. An unanswered sink is moved out, so
    // both the error and the sink's release happen on the main thread.
    ~State()
    {
        if (!answered.exchange(true) && sink) {
            auto owned = std::shared_ptr<ReplySink>(std::move(sink));
            run_on_main([owned = std::move(owned)] { owned->reply_error("the call ended without an answer"); });
        }
    }
};

Responder::Responder(std::unique_ptr<ReplySink> sink)
    : m_state(std::make_shared<State>(std::move(sink)))
{
}

void Responder::resolve(nlohmann::json value) const
{
    // A default-constructed Responder has no state, and every answer given through it is ignored.
    if (!m_state)
        return;
    // A text answer (a cached file) travels as it is: escaping and parsing a
    // long text costs more than carrying it.
    if (value.is_string()) {
        auto text = std::make_shared<std::string>(std::move(value.get_ref<std::string&>()));
        // reply_text requires valid UTF-8, so bad sequences are replaced before the text is sent.
        if (!base::is_valid_utf8(*text))
            *text = base::to_valid_utf8(*text);
        m_state->answer([text](ReplySink& sink) { sink.reply_text(std::move(*text)); });
        return;
    }
    // Serialise here, off the main thread when the caller is a worker.
    auto text = std::make_shared<std::string>(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    m_state->answer([text](ReplySink& sink) { sink.reply_json(*text); });
}

void Responder::resolve_json_text(std::string json_text) const
{
    if (!m_state)
        return;
    auto text = std::make_shared<std::string>(std::move(json_text));
    m_state->answer([text](ReplySink& sink) { sink.reply_json(*text); });
}

void Responder::resolve_bytes(Bytes bytes) const
{
    if (!m_state)
        return;
    auto owned = std::make_shared<Bytes>(std::move(bytes));
    m_state->answer([owned](ReplySink& sink) { sink.reply_bytes(std::move(*owned)); });
}

void Responder::reject(std::string text) const
{
    if (!m_state)
        return;
    auto owned = std::make_shared<std::string>(std::move(text));
    m_state->answer([owned](ReplySink& sink) { sink.reply_error(*owned); });
}

std::optional<Channel> Invocation::channel(std::string_view key) const
{
    if (!args.is_object())
        return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_object())
        return std::nullopt;
    // A channel arrives as an object such as {"events":{"__shellChannel":7}}. Only a non-negative
    // integer id counts, so -1 or 7.5 give nothing.
    auto id = it->find("__shellChannel");
    if (id == it->end() || !id->is_number_unsigned())
        return std::nullopt;
    return Channel(page, id->get<std::uint64_t>());
}

void Channel::send(nlohmann::json value) const
{
    auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    deliver_to_page(m_page, m_id, std::move(text));
}

void Channel::send_json_text(std::string json_text) const
{
    deliver_to_page(m_page, m_id, std::move(json_text));
}

}
