#pragma once

#include <base/error_or.h>

#include <string_view>

namespace velmora::commands {

// Names from the page must stay inside their folder: no separator of either
// kind, no "..", no drive prefix, no NUL (which would cut the name short).
// The empty name is allowed; it names the folder itself.
base::ErrorOr<void> check_plain_name(std::string_view name);

}
