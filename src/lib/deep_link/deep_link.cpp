/*
 * Checks launch arguments for a deep link with an accepted scheme, formats the line logged when a
 * later instance hands off, and keeps the last link for the page. handle_arguments makes each
 * passing link current and clears the waiting flag. keep_waiting then marks that link as waiting,
 * and take_waiting hands it out once. All of the state is read and written under one mutex.
 */
#include "src/lib/deep_link/deep_link.h"

#include "src/lib/url/url.h"

#include <algorithm>

namespace velmora::deep_link {

std::optional<std::string> check_arguments(std::span<std::string const> arguments, std::span<std::string const> schemes)
{
    if (arguments.size() != 2)
        return std::nullopt;
    auto url = url::parse(arguments[1]);
    if (url.is_error())
        return std::nullopt;
    if (std::find(schemes.begin(), schemes.end(), url.value().scheme) == schemes.end())
        return std::nullopt;
    // The answer is the parsed URL in serialised form, not the raw argument.
    return url.value().serialize();
}

nlohmann::json event_payload(std::string const& url)
{
    return nlohmann::json::array({ url });
}

std::string second_instance_line(std::span<std::string const> arguments)
{
    std::string list = "[";
    // A link holding "|" arrives split, so what follows a query is query too.
    bool in_query = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i)
            list += ", ";
        // Once a query has started, later arguments print as empty strings but keep their place.
        // For example, ["app", "x:/a?t=1", "b"] gives ["app", "x:/a", ""].
        std::string_view argument = in_query ? std::string_view() : std::string_view(arguments[i]);
        if (auto query = argument.find('?'); query != std::string_view::npos) {
            argument = argument.substr(0, query);
            in_query = true;
        }
        list += '"';
        for (char c : argument) {
            // Backslashes and quotes are escaped, so each element reads as a quoted string.
            if (c == '\\' || c == '"')
                list += '\\';
            list += c;
        }
        list += '"';
    }
    list += ']';
    return "A new app instance was opened with " + list + " and the deep link event was already triggered\n";
}

DeepLinkState::DeepLinkState(std::optional<std::vector<std::string>> schemes)
    : m_schemes(std::move(schemes))
{
}

std::optional<std::string> DeepLinkState::handle_arguments(std::span<std::string const> arguments)
{
    if (!m_schemes)
        return std::nullopt;
    auto link = check_arguments(arguments, *m_schemes);
    if (!link)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    m_current = std::vector<std::string> { *link };
    m_waiting = false;
    return link;
}

void DeepLinkState::keep_waiting()
{
    std::lock_guard lock(m_mutex);
    // A link is marked waiting only if one exists; before any link passes, the flag stays false.
    m_waiting = m_current.has_value();
}

nlohmann::json DeepLinkState::take_waiting()
{
    std::lock_guard lock(m_mutex);
    // When nothing waits, the answer is null and the state is left unchanged, so a second call
    // after a take also answers null.
    if (!m_waiting || !m_current)
        return nullptr;
    m_waiting = false;
    return *m_current;
}

std::optional<std::vector<std::string>> DeepLinkState::current() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

nlohmann::json DeepLinkState::current_json() const
{
    auto link = current();
    if (!link)
        return nullptr;
    return *link;
}

}
