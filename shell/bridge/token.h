#pragma once

// The per-run token that proves a call comes from the application's own
// page: only the bridge's script, placed into the top frame of the
// application's origin, holds it.

#include <string>
#include <string_view>

namespace shell {

// Any thread. 48 hex digits from the kernel's random source; ends the
// process when that cannot be read.
std::string random_token();

// Any thread. Compares in a time that does not depend on where they differ.
bool same_token(std::string_view expected, std::string_view given);

}
