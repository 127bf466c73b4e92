// The embedded-file lookup with any key a request could name, against a
// small table made from the fixture folder.
#include "fuzz_assets.h"

#include <shell/assets.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view key(reinterpret_cast<char const*>(data), size);
    (void)shell::load_asset(fuzz_asset, key);
    (void)shell::mime_type_for(key);
    return 0;
}
