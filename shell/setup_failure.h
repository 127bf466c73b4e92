#pragma once

// The one way out of a start that cannot go on.

#include <string_view>

namespace shell {

// Any thread. "Failed to setup app: <reason>" on standard error, then the
// process ends with status 101 at once: no static is torn down under a
// thread that may still run.
[[noreturn]] void setup_failure(std::string_view reason);

// The same way out for a line of its own, for the start's lines that are
// kept word for word (src/program/start.cpp).
[[noreturn]] void setup_failure_line(std::string_view line);

}
