#include <base/error_or.h>
#include <base/os_error.h>

#include <cstring>

namespace base {

std::string os_error_text(int error_number)
{
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    char const* message = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

Error Error::from_os_error(int error_number)
{
    return Error::from(os_error_text(error_number));
}

}
