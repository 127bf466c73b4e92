#pragma once

#include <shell/context.h>
#include <base/error_or.h>

namespace velmora {

// Builds the application context from the configuration compiled into the
// program. Touches no file. Fails (with the reason) only when the compiled
// configuration is broken, which ends start-up.
base::ErrorOr<shell::AppContext> create_context();

// The body of the context thread: builds the context and hands it back.
base::ErrorOr<shell::AppContext> context_thread_body();

}
