#pragma once

#include <string>
#include <system_error>

namespace velmora::discord {

// The system's text for an errno value, in the form the page sees for every
// system failure: "Broken pipe (os error 32)".
inline std::string os_error_text(int error_number)
{
    return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}
