#pragma once

// A system failure as the page sees it, for every caller of either layer.

#include <string>

namespace base {

// "Broken pipe (os error 32)": the system's message, then the errno value.
std::string os_error_text(int error_number);

}
