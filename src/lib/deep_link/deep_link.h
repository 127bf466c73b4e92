#pragma once

// Turning a launch's arguments into a link of the program's own scheme, and
// the state the deep-link service keeps about the last such link.

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::deep_link {

inline constexpr char new_url_event[] = "deep-link://new-url";

// `arguments` starts with the program path. Answers the link's serialised URL
// when exactly one argument follows it and that argument parses as a URL whose
// scheme equals one of `schemes`; otherwise nothing.
std::optional<std::string> check_arguments(std::span<std::string const> arguments, std::span<std::string const> schemes);

// The event's payload: a JSON array holding the one URL.
nlohmann::json event_payload(std::string const& url);

// The standard-output line a hand-off from a later instance writes, line break
// included. Every argument loses its query (from its first "?") because a
// sign-in link's query carries tokens.
std::string second_instance_line(std::span<std::string const> arguments);

// The deep-link service's state. Any thread may call it.
class DeepLinkState {
public:
    // No schemes means no desktop configuration: every check does nothing.
    explicit DeepLinkState(std::optional<std::vector<std::string>> schemes);

    // Runs the check; a passing link becomes the current link and is answered
    // so the caller can emit `new_url_event` with `event_payload`.
    std::optional<std::string> handle_arguments(std::span<std::string const> arguments);

    // The current link as a list of one URL, or none before any link passed.
    std::optional<std::vector<std::string>> current() const;
    // `current` as the service query answers it: the list, or null.
    nlohmann::json current_json() const;

    // The current link reached no listener (the page was not listening yet):
    // it waits for `take_waiting`. A later link that passes replaces it.
    void keep_waiting();
    // The link that reached no listener, as a list of one URL, once; null when
    // none waits. So a page that asks after it listens handles each link once.
    nlohmann::json take_waiting();

private:
    std::optional<std::vector<std::string>> m_schemes;
    mutable std::mutex m_mutex;
    std::optional<std::vector<std::string>> m_current;
    bool m_waiting { false };
};

}
