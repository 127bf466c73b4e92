#include "src/lib/native_commands.h"

#include <array>
#include <string_view>

namespace velmora {

bool NativeCommands::handle_command(shell::Invocation const& call)
{
    return dispatch_native_command(call);
}

bool dispatch_native_command(shell::Invocation const& call)
{
    static constexpr std::array<std::string_view, 7> names {
        "read_json", "write_json", "get_appdata_dir", "update_rich_presence",
        "read_local_file", "delete_files_async", "download_file_from_url",
    };
    for (auto name : names) {
        if (call.command == name) {
            call.reject("not available yet");
            return true;
        }
    }
    return false;
}

}
