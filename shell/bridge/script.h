#pragma once

// The bridge's page script: shell/bridge/bridge.js after the constants of
// wire.h, put together by the build (embed_script.cmake).

#include <string_view>

namespace shell {

// The script, with "@TOKEN@" where the token goes.
std::string_view bridge_script_source();

}
