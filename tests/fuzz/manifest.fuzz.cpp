// The update manifest as an update host could answer it, read as the check
// reads it (nesting bound), then copied and dumped as its answer is.
#include "src/lib/updater/manifest.h"
#include "src/lib/updater/rfc3339.h"

#include <base/bounded_json.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace velmora::updater;
    auto json = base::parse_json_text<nlohmann::ordered_json>(std::string_view(reinterpret_cast<char const*>(data), size));
    if (json.is_error())
        return 0;
    auto manifest = parse_manifest(json.value());
    if (manifest.is_error())
        return 0;
    auto copy = manifest.value().raw;
    (void)copy.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    (void)package_for(manifest.value(), "linux-x86_64");
    (void)manifest.value().version.to_string();
    if (manifest.value().pub_date)
        (void)format_rfc3339(*manifest.value().pub_date);
    return 0;
}
