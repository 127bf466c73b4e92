#pragma once

#include <shell/service.h>

#include <memory>

namespace shell {

// version, name and identifier of the application.
std::unique_ptr<Service> make_app_info_service();

}
