#pragma once

// The name of a call the page makes to a service: "plugin:<service>|<operation>".
// The prefix is the page API's, which the front end and the permission files
// spell; calls without it are the program's own commands.

#include <optional>
#include <string_view>

namespace base {

struct ServiceCommand {
    std::string_view service;   // "fs"
    std::string_view operation; // "read_file"; empty when the name has no '|'
};

// Views into `command`; nothing when it names no service.
std::optional<ServiceCommand> parse_service_command(std::string_view command);

}
