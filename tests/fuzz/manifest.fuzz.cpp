// The update manifest as an update host could answer it.
#include "src/lib/updater/manifest.h"
#include "src/lib/updater/rfc3339.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace velmora::updater;
    auto json = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
    if (json.is_discarded())
        return 0;
    auto manifest = parse_manifest(json);
    if (manifest.is_error())
        return 0;
    (void)package_for(manifest.value(), "linux-x86_64");
    (void)manifest.value().version.to_string();
    if (manifest.value().pub_date)
        (void)format_rfc3339(*manifest.value().pub_date);
    return 0;
}
