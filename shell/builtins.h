#pragma once

// The services every application has: application information, events,
// paths, windows, web views (each in shell/services/) and the shell's
// standard sets it grants but this shell does not implement (images, menus,
// resources, tray).

#include <shell/service.h>

#include <memory>
#include <vector>

namespace shell {

// Main thread. The built-in services, in the order they are initialised.
std::vector<std::unique_ptr<Service>> make_builtin_services();

}
