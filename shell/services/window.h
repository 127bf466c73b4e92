#pragma once

#include <shell/service.h>

#include <memory>

namespace shell {

// The one window: its state, size and place, and the page's moves of it.
std::unique_ptr<Service> make_window_service();

}
