/*
 * Splits "plugin:<service>|<operation>" at the first bar into views of the caller's string, which
 * must outlive the result.
 */
#include <base/service_command.h>

namespace base {

std::optional<ServiceCommand> parse_service_command(std::string_view command)
{
    constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix))
        return std::nullopt;
    command.remove_prefix(prefix.size());
    auto bar = command.find('|');
    if (bar == std::string_view::npos)
        return ServiceCommand { command, {} };
    return ServiceCommand { command.substr(0, bar), command.substr(bar + 1) };
}

}
