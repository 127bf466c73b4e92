#pragma once

#include <shell/service.h>

#include <memory>

namespace shell {

// The one web view: its label, size and place.
std::unique_ptr<Service> make_webview_service();

}
