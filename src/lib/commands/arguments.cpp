#include "src/lib/commands/commands.h"

#include "shell/arguments.h"

#include <optional>

namespace velmora::commands {

namespace {

// A bytes payload carries no named arguments at all.
std::optional<base::Error> bytes_refusal(Payload const& payload, std::string_view command, std::string_view key)
{
    if (payload.kind != PayloadKind::Bytes)
        return std::nullopt;
    return shell::argument_error(command, key,
        "command " + std::string(command) + " expected a value for key " + std::string(key) + " but the IPC call used a bytes payload");
}

}

ErrorOr<std::string> take_string(Payload const& payload, std::string_view command, std::string_view key)
{
    if (auto refusal = bytes_refusal(payload, command, key))
        return *refusal;
    return shell::string_argument(payload.args, command, key);
}

ErrorOr<std::vector<std::string>> take_string_list(Payload const& payload, std::string_view command, std::string_view key)
{
    if (auto refusal = bytes_refusal(payload, command, key))
        return *refusal;
    return shell::string_list_argument(payload.args, command, key);
}

ErrorOr<ReadJsonArgs> decode_read_json(Payload const& payload)
{
    auto filename = take_string(payload, "read_json", "filename");
    if (filename.is_error())
        return filename.error();
    return ReadJsonArgs { filename.release_value() };
}

ErrorOr<WriteJsonArgs> decode_write_json(Payload const& payload)
{
    auto filename = take_string(payload, "write_json", "filename");
    if (filename.is_error())
        return filename.error();
    auto data = take_string(payload, "write_json", "data");
    if (data.is_error())
        return data.error();
    return WriteJsonArgs { filename.release_value(), data.release_value() };
}

ErrorOr<RichPresenceArgs> decode_update_rich_presence(Payload const& payload)
{
    auto details = take_string(payload, "update_rich_presence", "details");
    if (details.is_error())
        return details.error();
    auto state_text = take_string(payload, "update_rich_presence", "stateText");
    if (state_text.is_error())
        return state_text.error();
    auto large_image = take_string(payload, "update_rich_presence", "largeImage");
    if (large_image.is_error())
        return large_image.error();
    return RichPresenceArgs { details.release_value(), state_text.release_value(), large_image.release_value() };
}

ErrorOr<ReadLocalFileArgs> decode_read_local_file(Payload const& payload)
{
    auto path = take_string(payload, "read_local_file", "path");
    if (path.is_error())
        return path.error();
    return ReadLocalFileArgs { path.release_value() };
}

ErrorOr<DeleteFilesArgs> decode_delete_files_async(Payload const& payload)
{
    auto paths = take_string_list(payload, "delete_files_async", "paths");
    if (paths.is_error())
        return paths.error();
    return DeleteFilesArgs { paths.release_value() };
}

ErrorOr<DownloadArgs> decode_download_file_from_url(Payload const& payload)
{
    auto relative_path = take_string(payload, "download_file_from_url", "relativePath");
    if (relative_path.is_error())
        return relative_path.error();
    auto filename = take_string(payload, "download_file_from_url", "filename");
    if (filename.is_error())
        return filename.error();
    auto url = take_string(payload, "download_file_from_url", "url");
    if (url.is_error())
        return url.error();
    return DownloadArgs { relative_path.release_value(), filename.release_value(), url.release_value() };
}

}
