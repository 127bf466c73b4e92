/*
 * Keeps a list of page listeners, each an id, an event name and a channel, and sends events out to
 * them. handle serves listen, unlisten and emit from the page. The shell can also call emit
 * directly. page_changed keeps only the listeners whose channel is on the given page.
 */
#include <shell/services/event.h>

namespace shell {

bool EventService::handle(std::string_view operation, Invocation const& call)
{
    if (operation == "listen") {
        auto channel = call.channel("handler");
        std::string event = call.text_arg("event");
        if (!channel || event.empty()) {
            call.reject("invalid args: listen needs `event` and a `handler` channel");
            return true;
        }
        // Ids start at 1 and grow by one on each listen, so an id is not handed out twice in one
        // service's life.
        auto id = m_next_id++;
        m_listeners.push_back({ id, event, *channel });
        call.resolve(id);
    } else if (operation == "unlisten") {
        auto id = call.args.value("eventId", nlohmann::json());
        // A missing, negative or non-numeric id still resolves, and removes nothing.
        if (id.is_number_unsigned()) {
            auto wanted = id.get<std::uint64_t>();
            std::erase_if(m_listeners, [&](Listener const& listener) { return listener.id == wanted; });
        }
        call.resolve(nullptr);
    } else if (operation == "emit" || operation == "emit_to") {
        emit(call.text_arg("event"), call.args.value("payload", nlohmann::json()));
        call.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

std::size_t EventService::emit(std::string const& event, nlohmann::json const& payload)
{
    std::size_t reached = 0;
    for (auto const& listener : m_listeners) {
        // A listener registered twice for one event gets it once per registration, and each
        // registration counts in the answer.
        if (listener.event == event) {
            listener.channel.send({ { "event", event }, { "id", listener.id }, { "payload", payload } });
            ++reached;
        }
    }
    return reached;
}

void EventService::page_changed(std::uint64_t page)
{
    std::erase_if(m_listeners, [&](Listener const& listener) { return listener.channel.page() != page; });
}

}
