#include "src/lib/commands/commands.h"

namespace velmora::commands {

namespace {

using Json = nlohmann::json;

std::string dump(Json const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// How a value that has the wrong type is named in the reason.
std::string describe_found(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean `" + dump(value) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + dump(value) + "`";
    case Json::value_t::number_float:
        return "floating point `" + dump(value) + "`";
    case Json::value_t::string:
        return "string " + dump(value);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    case Json::value_t::discarded:
        break;
    }
    return "unknown value";
}

shell::Error argument_error(std::string_view command, std::string_view key, std::string_view reason)
{
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return shell::Error::from(std::move(text));
}

shell::Error wrong_type(std::string_view command, std::string_view key, Json const& found, std::string_view expected)
{
    return argument_error(command, key, "invalid type: " + describe_found(found) + ", expected " + std::string(expected));
}

// The value under `key`, or the missing-key / bytes-payload error.
ErrorOr<Json const*> find_value(Payload const& payload, std::string_view command, std::string_view key)
{
    if (payload.kind == PayloadKind::Bytes) {
        return argument_error(command, key,
            "command " + std::string(command) + " expected a value for key " + std::string(key) + " but the IPC call used a bytes payload");
    }
    if (payload.args.is_object()) {
        auto it = payload.args.find(key);
        if (it != payload.args.end())
            return &*it;
    }
    return argument_error(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
}

}

ErrorOr<std::string> take_string(Payload const& payload, std::string_view command, std::string_view key)
{
    auto value = find_value(payload, command, key);
    if (value.is_error())
        return value.error();
    Json const& json = *value.value();
    if (!json.is_string())
        return wrong_type(command, key, json, "a string");
    return json.get<std::string>();
}

ErrorOr<std::vector<std::string>> take_string_list(Payload const& payload, std::string_view command, std::string_view key)
{
    auto value = find_value(payload, command, key);
    if (value.is_error())
        return value.error();
    Json const& json = *value.value();
    if (!json.is_array())
        return wrong_type(command, key, json, "a sequence");
    std::vector<std::string> items;
    items.reserve(json.size());
    for (auto const& item : json) {
        if (!item.is_string())
            return wrong_type(command, key, item, "a string");
        items.push_back(item.get<std::string>());
    }
    return items;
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
