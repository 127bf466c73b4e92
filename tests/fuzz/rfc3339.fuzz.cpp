// RFC 3339 times: what parses is written again and reads back the same.
#include "src/lib/updater/rfc3339.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace velmora::updater;
    auto time = parse_rfc3339(std::string_view(reinterpret_cast<char const*>(data), size));
    if (time.is_error())
        return 0;
    auto written = format_rfc3339(time.value());
    if (written.is_error())
        return 0;
    auto again = parse_rfc3339(written.value());
    // Written text that fails to reparse, or rewrites to different text, aborts so the fuzzer
    // records the input; the raw input isn't compared, since its own spelling may differ from the
    // written one.
    if (again.is_error() || format_rfc3339(again.value()).value() != written.value())
        std::abort();
    return 0;
}
