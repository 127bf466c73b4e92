// The native commands' argument decoder: any JSON the page could send.
#include "src/lib/commands/commands.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace velmora::commands;
    auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded())
        return 0;
    for (auto kind : { PayloadKind::Json, PayloadKind::Bytes }) {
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
