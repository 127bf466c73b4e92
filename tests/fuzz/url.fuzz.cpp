// The link parser: any text parses or fails, and what it serialises parses
// again to the same text (the standard's idempotence).
#include "src/lib/url/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto url = velmora::url::parse(std::string_view(reinterpret_cast<char const*>(data), size));
    if (url.is_error())
        return 0;
    auto href = url.value().serialize();
    auto again = velmora::url::parse(href);
    if (again.is_error() || again.value().serialize() != href)
        std::abort();
    return 0;
}
