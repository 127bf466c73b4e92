#pragma once

#include <shell/service.h>

#include <memory>

namespace velmora {

// The updater service: check for an update, download it with progress,
// verify its signature and hand over to its installer, which ends the program.
std::unique_ptr<shell::Service> make_updater_service();

}
