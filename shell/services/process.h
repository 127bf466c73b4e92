#pragma once

#include <shell/service.h>

#include <memory>

namespace shell {

// exit and restart; the application grants neither to its page.
std::unique_ptr<Service> make_process_service();

}
