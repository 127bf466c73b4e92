#pragma once

// What the process sets before anything else: the environment its web
// processes read as they start, and GTK.

#include <shell/context.h>
#include <base/error_or.h>

#include <span>

namespace shell {

// Main thread, once, before any window or web view.
ErrorOr<void> set_up_process(Identity const&, std::span<WindowConfig const> windows);

}
