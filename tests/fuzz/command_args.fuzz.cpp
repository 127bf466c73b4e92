// The native commands' argument decoder: any JSON the page could send, read
// with the bridge's bound on nesting.
#include "src/lib/commands/commands.h"

#include <base/bounded_json.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace velmora::commands;
    auto parsed = base::parse_bounded_json(std::string_view(reinterpret_cast<char const*>(data), size),
        base::max_json_depth, base::TrailingText::Ignored);
    // Input that the bounded parse rejects is skipped, so only JSON the bridge would accept
    // reaches the decoders.
    if (parsed.fault != base::JsonFault::None)
        return 0;
    auto const& json = parsed.value;
    for (auto kind : { PayloadKind::Json, PayloadKind::Bytes }) {
        // Non-object JSON becomes an empty object, and both payload kinds are tried, so every
        // decoder sees the same arguments under each kind.
        Payload payload { kind, json.is_object() ? json : nlohmann::json::object() };
        (void)decode_read_json(payload);
        (void)decode_write_json(payload);
        (void)decode_update_rich_presence(payload);
        (void)decode_read_local_file(payload);
        (void)decode_delete_files_async(payload);
        (void)decode_download_file_from_url(payload);
    }
    return 0;
}
