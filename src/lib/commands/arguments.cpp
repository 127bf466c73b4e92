/*
 * Decodes the named arguments of each IPC command from a Payload into that command's argument
 * struct. Each decoder fetches its keys through take_string or take_string_list in a fixed order
 * and stops at the first failure through TRY. The error therefore names the first key that is
 * missing or mistyped, or that cannot be reached because the payload is bytes.
 */
#include "src/lib/commands/commands.h"

#include <base/arguments.h>

#include <optional>
#include <utility>

namespace velmora::commands {

namespace {

// A bytes payload carries no named arguments at all.
std::optional<base::Error> bytes_refusal(Payload const& payload, std::string_view command, std::string_view key)
{
    // Any kind other than Bytes falls through to the JSON lookup. The refusal is built for the key
    // being asked for, so a bytes payload is reported against the first key its decoder reads.
    if (payload.kind != PayloadKind::Bytes)
        return std::nullopt;
    return base::argument_error(command, key,
        "command " + std::string(command) + " expected a value for key " + std::string(key) + " but the IPC call used a bytes payload");
}

}

ErrorOr<std::string> take_string(Payload const& payload, std::string_view command, std::string_view key)
{
    if (auto refusal = bytes_refusal(payload, command, key))
        return *refusal;
    return base::string_argument(payload.args, command, key);
}

ErrorOr<std::vector<std::string>> take_string_list(Payload const& payload, std::string_view command, std::string_view key)
{
    if (auto refusal = bytes_refusal(payload, command, key))
        return *refusal;
    return base::string_list_argument(payload.args, command, key);
}

ErrorOr<ReadJsonArgs> decode_read_json(Payload const& payload)
{
    auto filename = TRY(take_string(payload, "read_json", "filename"));
    return ReadJsonArgs { std::move(filename) };
}

ErrorOr<WriteJsonArgs> decode_write_json(Payload const& payload)
{
    auto filename = TRY(take_string(payload, "write_json", "filename"));
    auto data = TRY(take_string(payload, "write_json", "data"));
    return WriteJsonArgs { std::move(filename), std::move(data) };
}

ErrorOr<RichPresenceArgs> decode_update_rich_presence(Payload const& payload)
{
    auto details = TRY(take_string(payload, "update_rich_presence", "details"));
    auto state_text = TRY(take_string(payload, "update_rich_presence", "stateText"));
    auto large_image = TRY(take_string(payload, "update_rich_presence", "largeImage"));
    return RichPresenceArgs { std::move(details), std::move(state_text), std::move(large_image) };
}

ErrorOr<ReadLocalFileArgs> decode_read_local_file(Payload const& payload)
{
    auto path = TRY(take_string(payload, "read_local_file", "path"));
    return ReadLocalFileArgs { std::move(path) };
}

// An empty list is accepted. Whether each element is a string is left to the list helper, which
// reports the first element that is not.
ErrorOr<DeleteFilesArgs> decode_delete_files_async(Payload const& payload)
{
    auto paths = TRY(take_string_list(payload, "delete_files_async", "paths"));
    return DeleteFilesArgs { std::move(paths) };
}

ErrorOr<DownloadArgs> decode_download_file_from_url(Payload const& payload)
{
    // The keys are read in the order relativePath, filename, url, so with all three absent the
    // error names relativePath.
    auto relative_path = TRY(take_string(payload, "download_file_from_url", "relativePath"));
    auto filename = TRY(take_string(payload, "download_file_from_url", "filename"));
    auto url = TRY(take_string(payload, "download_file_from_url", "url"));
    return DownloadArgs { std::move(relative_path), std::move(filename), std::move(url) };
}

}
