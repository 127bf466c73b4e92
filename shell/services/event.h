#pragma once

#include <shell/service.h>

#include <cstdint>
#include <string>
#include <vector>

namespace shell {

// The page's listeners of named events, and the events the shell sends them.
class EventService final : public Service {
public:
    std::string_view name() const override { return "event"; }
    bool handle(std::string_view operation, Invocation const&) override;

    // Main thread. Answers how many listeners it reached.
    std::size_t emit(std::string const& event, nlohmann::json const& payload);
    void page_changed(std::uint64_t page);

private:
    struct Listener {
        std::uint64_t id;
        std::string event;
        Channel channel;
    };
    std::vector<Listener> m_listeners;
    std::uint64_t m_next_id { 1 };
};

}
